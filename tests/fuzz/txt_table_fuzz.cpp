// Fuzz target of the text table the updater reads its manifest with: any bytes load
// as a table or raise TTxtTableError (a text without a header line), and nothing else.
// A loaded table is walked the way the update run walks it, and written back out in
// its own format: that text loads again as the same table.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "uTxtTable.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) FuzzFinding("txt_table", what);
}

// A row's values, without the empty ones at its end: a trailing separator adds no
// column, so those are not kept apart from a shorter row.
std::string Join(const std::vector<std::string>& values) {
  std::string line;
  size_t n = values.size();
  while (n > 0 && values[n - 1].empty()) --n;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) line += TTxtTable::kSeparator;
    line += values[i];
  }
  return line;
}

// The table as its own text: the header, then one line per row, without the empty
// rows at the end (the reader trims blank ends off a text).
std::string Write(const TTxtTable& t) {
  std::string text = Join(t.FieldNames);
  std::string held;  // empty rows, written only when a row with values follows
  for (const TTxtRecord& r : t.Records) {
    const std::string line = Join(r.Values);
    held += "\r\n";
    if (line.empty()) continue;
    text += held + line;
    held.clear();
  }
  return text;
}

void CheckShape(TTxtTable& t) {
  Check(t.RecordCount() == static_cast<int32_t>(t.Records.size()), "RecordCount differs from the rows held");
  int32_t seen = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    const TTxtRecord& row = t.Records[static_cast<size_t>(t.CurrentIndex)];
    Check(row.Owner == &t, "a row that does not point at its table");
    for (int32_t i = -1; i <= static_cast<int32_t>(row.Values.size()); ++i) {
      const std::string v = t.GetValue(i);
      const bool inside = i >= 0 && static_cast<size_t>(i) < row.Values.size();
      Check(inside ? v == row.Values[static_cast<size_t>(i)] : v.empty(), "GetValue gives another value");
    }
    for (const std::string& v : row.Values) {
      Check(v.find_first_of("\r\n") == std::string::npos, "a value holding a line break");
      Check(v.find(TTxtTable::kSeparator) == std::string::npos, "a value holding the separator");
    }
    ++seen;
    Check(seen <= t.RecordCount(), "the walk does not end");
  }
  Check(seen == t.RecordCount(), "the walk skipped rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TTxtTable table;
  try {
    table.LoadFromText(text);
  } catch (const TTxtTableError&) {
    Check(table.FieldNames.empty() && table.Records.empty(), "a refused text changed the table");
    return 0;
  }
  CheckShape(table);

  // Written out and read again, the table must give the same text again.
  const std::string once = Write(table);
  TTxtTable again;
  try {
    again.LoadFromText(once);
  } catch (const TTxtTableError&) {
    // A table whose text is empty (a header of nothing, no rows) has nothing to load.
    Check(table.Records.empty() && once.find_first_not_of(" \t\r\n") == std::string::npos,
          "a table's own text is refused");
    return 0;
  }
  CheckShape(again);
  Check(Write(again) == once, "a table written and read again is another table");

  // Rows appended and filled are read back.
  table.Append();
  const size_t columns = table.FieldNames.size();
  Check(table.Records.back().Values.size() == columns, "an appended row without a value per column");
  if (columns > 0) {
    table.SetValue(0, "x");
    Check(table.GetValue(0) == "x", "a value set is not read back");
  }
  return 0;
}
