/*
 * Loads a text table whose first line names the fields and whose other lines are records, with
 * fields separated by TTxtTable::kSeparator. Each line is rewritten with CR LF between fields and
 * split with txt::SplitLines. The table keeps a cursor, CurrentIndex, that First, Next, Last and
 * Append move, and GetValue and SetValue reach the current record through CurrentRow, which throws
 * when the cursor is outside the records.
 */
#include "uTxtTable.h"

#include "io/input_file.h"
#include "text/lines.h"

namespace {

// Turns each separator into "\r\n", so that SplitLines yields the fields.
std::string SeparatorsToLineEnds(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 8);
  for (char c : line) {
    if (c == TTxtTable::kSeparator) {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Bytes from the first NUL on are dropped, so zero padding after the text never becomes a record.
std::string_view UpToNul(std::string_view text) {
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace

TTxtRecord::TTxtRecord(TTxtTable* owner, std::string_view text) : Owner(owner) {
  // An empty line gives one empty value per field name. Any other line gives as many values as it
  // splits into, which may differ from the field count.
  if (text.empty()) {
    Values.assign(owner->FieldNames.size(), std::string());
    return;
  }
  for (std::string_view value : txt::SplitLines(text)) Values.emplace_back(value);
}

TTxtRecord::TTxtRecord(TTxtTable* owner, size_t emptyValues) : Owner(owner), Values(emptyValues) {}

void TTxtTable::LoadFromFile(const std::string& path) {
  std::string bytes;
  std::string error;
  if (!io::ReadWholeFile(path, bytes, error)) {
    throw TTxtTableError("无法打开文件 " + path + "：" + error);
  }
  LoadFromText(bytes);
}

void TTxtTable::LoadFromText(std::string_view text) {
  const std::string_view trimmed = txt::TrimControl(UpToNul(text));
  const std::vector<std::string_view> lines = txt::SplitLines(trimmed);
  if (lines.empty()) {
    // Nothing is replaced: the table keeps what it held.
    throw TTxtTableError("内容为空，没有表头");
  }

  std::vector<std::string> names;
  const std::string header = SeparatorsToLineEnds(lines[0]);
  for (std::string_view name : txt::SplitLines(txt::TrimControl(header))) names.emplace_back(name);
  // The field names are replaced before the records are built, so a record for an empty line gets
  // the new header's field count.
  FieldNames = std::move(names);

  Records.clear();
  Records.reserve(lines.size() - 1);
  for (size_t i = 1; i < lines.size(); ++i) {
    Records.push_back(TTxtRecord(this, SeparatorsToLineEnds(lines[i])));
  }
  // The cursor is 0 even when there are no records; Eof still reports true then.
  CurrentIndex = 0;
}

void TTxtTable::First() {
  // An empty table gets -1, so CurrentRow throws rather than reading a missing record.
  CurrentIndex = Records.empty() ? -1 : 0;
}

void TTxtTable::Next() {
  // Capped so that repeated calls past the end cannot overflow int32_t.
  if (CurrentIndex < INT32_MAX) ++CurrentIndex;
}

void TTxtTable::Last() {
  CurrentIndex = RecordCount() - 1;
}

bool TTxtTable::Eof() const {
  // With 3 records, an index of 3 or more is Eof.
  return Records.empty() || CurrentIndex > RecordCount() - 1;
}

int32_t TTxtTable::RecordCount() const {
  return static_cast<int32_t>(Records.size());
}

void TTxtTable::Clear() {
  Records.clear();
}

void TTxtTable::Append() {
  Records.push_back(TTxtRecord(this, FieldNames.size()));
  Last();
}

size_t TTxtTable::CurrentRow() const {
  if (CurrentIndex < 0 || CurrentIndex >= RecordCount()) {
    throw TTxtTableError("list index out of bounds (" + std::to_string(CurrentIndex) + ")");
  }
  return static_cast<size_t>(CurrentIndex);
}

std::string TTxtTable::GetValue(int32_t index) const {
  // An empty table reads as "" instead of throwing, while SetValue throws through CurrentRow. An
  // index outside the record's values also gives "".
  if (Records.empty()) return std::string();
  const TTxtRecord& record = Records[CurrentRow()];
  if (index < 0 || static_cast<size_t>(index) >= record.Values.size()) return std::string();
  return record.Values[static_cast<size_t>(index)];
}

void TTxtTable::SetValue(int32_t index, const std::string& value) {
  TTxtRecord& record = Records[CurrentRow()];
  if (index < 0 || static_cast<size_t>(index) >= record.Values.size()) return;
  record.Values[static_cast<size_t>(index)] = value;
}
