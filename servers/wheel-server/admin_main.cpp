// wheel-admin: the operator's tool for the game database, used beside the running
// wheel-server (SQLite orders their writes).
#include <asio/ip/address.hpp>

#include <chrono>
#include <climits>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "address_book.h"
#include "command_line.h"
#include "ledger.h"
#include "log.h"

namespace {

// Printed to stdout for --help and to stderr after every command-line error; the exit codes it
// lists are the ones main returns.
const char kUsage[] =
    "Usage: wheel-admin --db FILE COMMAND [ARGUMENTS]\n"
    "\n"
    "Shows and changes the wheel game's database beside the running wheel-server.\n"
    "\n"
    "Commands:\n"
    "  player USER_ID               the player's name and coins, and what the ledger says of them\n"
    "  spins USER_ID [--limit N]    the player's last N spins (default 20), oldest first\n"
    "  grant USER_ID AMOUNT --reason TEXT\n"
    "                               adds AMOUNT coins (negative: takes them) with a ledger row;\n"
    "                               the player must have spun once (its row comes with that)\n"
    "  audit                        checks that every balance is its initial coins plus its\n"
    "                               spins' prizes less their stakes plus its grants; exits 1\n"
    "                               and lists the players that do not add up\n"
    "  admit USER_ID ADDRESS [--minutes N]\n"
    "                               admits the player from that IP address for N minutes\n"
    "                               (default 10), as the lobby does for wheel-server --admission\n"
    "  -h, --help                   show this text\n"
    "\n"
    "Exit codes: 0 done, 1 refused or the audit found mismatches, 2 a wrong command line.\n";

// Always returns 2, so main can end with `return Usage(...)` for any malformed command line.
int Usage(const std::string& error) {
  std::cerr << "wheel-admin: " << error << "\n\n" << kUsage;
  return 2;
}

// Wall-clock milliseconds since the Unix epoch: the unit of the grant's time value and what
// UtcTime takes.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Puts an explicit plus before zero and positive values: 5 gives "+5", 0 gives "+0", and -3 stays
// "-3".
std::string Signed(int64_t v) {
  return (v >= 0 ? "+" : "") + std::to_string(v);
}

// `args` after the command: positional values and --name value pairs.
struct Arguments {
  std::vector<std::string> positional;
  // Kept in command-line order with duplicates allowed. Named returns the first match, so a later
  // value of a repeated option is ignored.
  std::vector<std::pair<std::string, std::string>> named;
  const std::string* Named(const std::string& name) const {
    for (const auto& [n, v] : named)
      if (n == name) return &v;
    return nullptr;
  }
};

// Returns 1 when the player has no row, which the usage text counts as refused.
int Player(Ledger& ledger, int32_t userId) {
  const auto p = ledger.Player(userId);
  if (!p) {
    std::printf("player %d has no row: it has not spun yet (a login writes nothing)\n", userId);
    return 1;
  }
  std::printf("player %d %s\n", p->userId, DisplayName(p->name).c_str());
  std::printf("  coins %lld (initial %lld, spins %s over %lld, grants %s over %lld)\n",
              static_cast<long long>(p->coins), static_cast<long long>(p->initialCoins),
              Signed(p->spinsNet).c_str(), static_cast<long long>(p->spins), Signed(p->grantsNet).c_str(),
              static_cast<long long>(p->grants));
  // MIN and MAX are null together only when the player has no spin rows, and then this line is
  // skipped.
  if (p->firstSpinMs && p->lastSpinMs)
    std::printf("  first spin %s, last spin %s\n", UtcTime(*p->firstSpinMs).c_str(),
                UtcTime(*p->lastSpinMs).c_str());
  return 0;
}

// The ledger returns the newest `limit` spins already in ascending order, so the table reads
// oldest first.
int Spins(Ledger& ledger, int32_t userId, size_t limit) {
  const auto spins = ledger.Spins(userId, limit);
  if (spins.empty()) {
    std::printf("player %d has no spins\n", userId);
    return 0;
  }
  std::printf("%8s  %-24s  %-21s  %6s  %6s  %6s  %10s\n", "spin", "time (UTC)", "address", "stake", "sector",
              "prize", "balance");
  for (const auto& s : spins) {
    std::printf("%8lld  %-24s  %-21s  %6lld  %6lld  %6lld  %10lld\n", static_cast<long long>(s.spinId),
                UtcTime(s.timeMs).c_str(), s.address.c_str(), static_cast<long long>(s.stake),
                static_cast<long long>(s.sector), static_cast<long long>(s.prize),
                static_cast<long long>(s.balance));
  }
  return 0;
}

// Prints every mismatch before the summary line and returns 1 if there is any, the exit code the
// usage text gives for a failed audit.
int Audit(Ledger& ledger) {
  const AuditReport r = ledger.Audit();
  for (const auto& m : r.mismatches) std::printf("MISMATCH user %d: %s\n", m.userId, m.what.c_str());
  std::printf("audit: %lld players, %lld spins, %lld grants: %s\n", static_cast<long long>(r.players),
              static_cast<long long>(r.spins), static_cast<long long>(r.grants),
              r.mismatches.empty() ? "every balance adds up"
                                   : (std::to_string(r.mismatches.size()) + " do not add up").c_str());
  return r.mismatches.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string db, command;
  Arguments args;
  // Options may appear before or after the command. The first bare word is the command, and every
  // later bare word is positional.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    // Both --name=value and --name value are accepted. In the second form the next word is taken
    // as the value even when it starts with --, so `--reason --x` gives the reason "--x".
    if (a.rfind("--", 0) == 0) {
      const size_t eq = a.find('=');
      std::string name = a.substr(0, eq), value;
      if (eq != std::string::npos) {
        value = a.substr(eq + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return Usage(name + " needs a value");
      }
      // --db is taken out here, so no command's `only` check needs to list it among its allowed
      // options.
      if (name == "--db") {
        db = value;
      } else {
        args.named.emplace_back(name, value);
      }
    } else if (command.empty()) {
      command = a;
    } else {
      args.positional.push_back(a);
    }
  }
  if (db.empty()) return Usage("--db FILE is needed");
  if (command.empty()) return Usage("a command is needed");

  // True only when position i exists and parses within the full int32 range.
  const auto userAt = [&](size_t i, int32_t& out) {
    return i < args.positional.size() && ParseNumber(args.positional[i], out, INT32_MIN, INT32_MAX);
  };
  // Returns an error for the first named option that is not in `allowed`, or for a positional
  // count other than exactly `positional`, and empty otherwise. For example, "spins 7 8" gives
  // "spins takes 1 argument".
  const auto only = [&](std::initializer_list<const char*> allowed, size_t positional) -> std::string {
    for (const auto& [n, v] : args.named) {
      bool ok = false;
      for (const char* a : allowed) ok = ok || n == a;
      if (!ok) return "unknown option " + n + " for " + command;
    }
    if (args.positional.size() != positional)
      return command + " takes " + std::to_string(positional) + " argument" + (positional == 1 ? "" : "s");
    return "";
  };

  // Exceptions derived from std::exception that come from opening or using the ledger end as exit
  // code 1, with the message on stderr.
  try {
    int32_t userId = 0;
    if (command == "player") {
      // Every check runs before the Ledger is opened, so a wrong command line exits with 2 without
      // touching the database.
      if (auto e = only({}, 1); !e.empty()) return Usage(e);
      if (!userAt(0, userId)) return Usage("player needs a user id");
      Ledger ledger(db);
      return Player(ledger, userId);
    }
    if (command == "spins") {
      if (auto e = only({"--limit"}, 1); !e.empty()) return Usage(e);
      if (!userAt(0, userId)) return Usage("spins needs a user id");
      size_t limit = 20;
      if (const std::string* l = args.Named("--limit"); l && !ParseNumber(*l, limit, 1, 1000000000))
        return Usage("--limit needs a number from 1 to 1000000000");
      Ledger ledger(db);
      return Spins(ledger, userId, limit);
    }
    if (command == "grant") {
      if (auto e = only({"--reason"}, 2); !e.empty()) return Usage(e);
      int64_t amount = 0;
      if (!userAt(0, userId)) return Usage("grant needs a user id");
      // positional[1] exists because `only` required exactly two arguments. The range leaves out
      // INT32_MIN, and Ledger::Grant also refuses a resulting balance outside 0 to INT32_MAX.
      if (!ParseNumber(args.positional[1], amount, -2147483647LL, 2147483647LL))
        return Usage("grant needs an amount from -2147483647 to 2147483647");
      const std::string* reason = args.Named("--reason");
      // An empty value such as --reason= is refused here as well as in Ledger::Grant.
      if (reason == nullptr || reason->empty()) return Usage("grant needs --reason TEXT");
      Ledger ledger(db);
      const int64_t balance = ledger.Grant(userId, amount, *reason, NowMs());
      std::printf("granted %s to user %d: balance %lld\n", Signed(amount).c_str(), userId,
                  static_cast<long long>(balance));
      return 0;
    }
    if (command == "audit") {
      if (auto e = only({}, 0); !e.empty()) return Usage(e);
      Ledger ledger(db);
      return Audit(ledger);
    }
    if (command == "admit") {
      if (auto e = only({"--minutes"}, 2); !e.empty()) return Usage(e);
      if (!userAt(0, userId)) return Usage("admit needs a user id");
      unsigned minutes = 10;
      if (const std::string* m = args.Named("--minutes"); m && !ParseNumber(*m, minutes, 1, 525600))
        return Usage("--minutes needs a number from 1 to 525600");
      asio::error_code ec;
      const auto address = asio::ip::make_address(args.positional[1], ec);
      if (ec) return Usage("admit needs an IP address, not \"" + args.positional[1] + "\"");
      // The server compares the text of the address it sees, in this form.
      const std::string text = AddressBook::Plain(address).to_string();
      Ledger ledger(db);
      // `until` is in Unix seconds, not milliseconds. For example, 1,000,000 ms now with 10
      // minutes gives 1000 + 600 = 1600, which is multiplied back by 1000 for printing.
      const int64_t until = NowMs() / 1000 + int64_t{minutes} * 60;
      ledger.Admit(userId, text, until);
      std::printf("admitted user %d from %s until %s\n", userId, text.c_str(), UtcTime(until * 1000).c_str());
      return 0;
    }
    // Reached only when no command branch matched, after all options have been collected.
    return Usage("unknown command " + command);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "wheel-admin: %s\n", e.what());
    return 1;
  }
}
