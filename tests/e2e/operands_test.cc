// How the operands reach telnet and the later command lines: only through
// HOST and PORT, split at blanks, never read as shell syntax, and after
// telnet's options have ended.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

#include "harness.h"

namespace {

struct operands_case {
  const char* name;
  std::vector<std::string> operands;
  // Set in the environment before the run starts, to show which inherited values the run replaces,
  // passes on or drops.
  std::map<std::string, std::optional<std::string>> inherited;
  // The argument count includes "--" but not the program's name, so a lone host gives argc=2. The
  // environment records tell an empty variable ("PORT=") from a missing one ("PORT unset").
  std::string telnet_args, telnet_env, reset_env;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// operands_case. PrintToString quotes each operand, which keeps empty ones and blanks visible.
void PrintTo(const operands_case& c, std::ostream* os) {
  *os << c.name << " " << testing::PrintToString(c.operands);
}

class operands : public testing::TestWithParam<operands_case> {};

TEST_P(operands, ReachTelnetThroughTheEnvironment) {
  const operands_case& c = GetParam();
  e2e::run_options options;
  options.operands = c.operands;
  options.env = c.inherited;
  options.fakes = {{"telnet", "telnet"}, {"reset", "reset"}};
  // Something for a glob to match: were HOST and PORT expanded, "*" and "[ot]*" would each become
  // "one" and "two", and argc would be 5 instead of 3.
  options.work_files = {"one", "two"};

  e2e::run_result run = e2e::run_bannerpeek(options);

  EXPECT_EQ(run.record("telnet.args"), c.telnet_args);
  EXPECT_EQ(run.record("telnet.env"), c.telnet_env);
  EXPECT_EQ(run.record("reset.env"), c.reset_env);
  EXPECT_EQ(run.out, "Checking via telnet: \n");
  EXPECT_EQ(run.status, 0);
  // Must equal the number of names put in work_files above. An operand run as shell code would add
  // a file, such as "pwned" from the substitution or "d" from the redirection.
  EXPECT_EQ(run.work_files.size(), 2U) << "something was created";
}

// What reset sees when the caller had none of the three set: the HOST and PORT made for telnet do
// not reach it. An inherited PORT does, so that row spells out its own text.
constexpr const char* no_channel = "HOST unset\nPORT unset\nTHEPID unset\n";

// Splitting changes the arguments but not the variables: "a  b" gives two arguments, while HOST
// keeps both blanks. An empty port gives no argument at all. The row names become test names, so
// they must be unique and free of blanks and hyphens.
INSTANTIATE_TEST_SUITE_P(
    cases, operands,
    testing::Values(
        operands_case{"host_alone",
                      {"h.test"},
                      {},
                      "argc=2\narg=--\narg=h.test\n",
                      "HOST=h.test\nPORT unset\nTHEPID unset\n",
                      no_channel},
        operands_case{"host_and_port",
                      {"h.test", "25"},
                      {},
                      "argc=3\narg=--\narg=h.test\narg=25\n",
                      "HOST=h.test\nPORT=25\nTHEPID unset\n",
                      no_channel},
        operands_case{"empty_port",
                      {"h.test", ""},
                      {},
                      "argc=2\narg=--\narg=h.test\n",
                      "HOST=h.test\nPORT=\nTHEPID unset\n",
                      no_channel},
        operands_case{"host_with_blanks",
                      {"a  b"},
                      {},
                      "argc=3\narg=--\narg=a\narg=b\n",
                      "HOST=a  b\nPORT unset\nTHEPID unset\n",
                      no_channel},
        operands_case{"inherited_host_replaced",
                      {"h.test", "25"},
                      {{"HOST", "inherited.test"}, {"PORT", "99"}},
                      "argc=3\narg=--\narg=h.test\narg=25\n",
                      "HOST=h.test\nPORT=25\nTHEPID unset\n",
                      no_channel},
        operands_case{"inherited_port_stays",
                      {"h.test"},
                      {{"PORT", "99"}, {"THEPID", "1"}},
                      "argc=2\narg=--\narg=h.test\n",
                      "HOST=h.test\nPORT=99\nTHEPID=1\n",
                      "HOST unset\nPORT=99\nTHEPID unset\n"},
        operands_case{
            "command_substitution",
            {"$(touch pwned)", "`touch x`"},
            {},
            "argc=5\narg=--\narg=$(touch\narg=pwned)\narg=`touch\narg=x`\n",
            "HOST=$(touch pwned)\nPORT=`touch x`\nTHEPID unset\n",
            no_channel},
        operands_case{"command_separators",
                      {"a;touch b|touch c>d&&e"},
                      {},
                      "argc=4\narg=--\narg=a;touch\narg=b|touch\n"
                      "arg=c>d&&e\n",
                      "HOST=a;touch b|touch c>d&&e\nPORT unset\nTHEPID unset\n",
                      no_channel},
        // "--" ends telnet's options: these are a host and a port to it.
        operands_case{"option_like_words",
                      {"-n/tmp/x", "-l root"},
                      {},
                      "argc=4\narg=--\narg=-n/tmp/x\narg=-l\narg=root\n",
                      "HOST=-n/tmp/x\nPORT=-l root\nTHEPID unset\n",
                      no_channel},
        operands_case{"globs",
                      {"*", "[ot]*"},
                      {},
                      "argc=3\narg=--\narg=*\narg=[ot]*\n",
                      "HOST=*\nPORT=[ot]*\nTHEPID unset\n",
                      no_channel}),
    [](const auto& info) { return std::string(info.param.name); });

// An operand as long as the system lets a command line be is a host like
// any other: telnet looks it up (no name server in reach) and says so.
TEST(long_operand, IsAHostLikeAnyOther) {
  e2e::run_options options;
  // 130,005 bytes. Linux limits a single argument or environment string to 131,072 bytes with 4
  // KiB pages, and "HOST=" and the final null byte count too.
  options.operands = {std::string(130'000, 'h') + ".test"};
  // Only reset is replaced, since the answer looked for below must come from the real telnet.
  options.fakes["reset"] = "reset";
  options.no_network = true;

  e2e::run_result run = e2e::run_bannerpeek(options);

  // With position 0, rfind tests for a prefix only; what follows is telnet's own wording.
  EXPECT_EQ(run.out.rfind("Checking via telnet: ", 0), 0U)
      << run.out.substr(0, 100);
  EXPECT_NE(run.out.find("hhhh.test"), std::string::npos)
      << "telnet's own answer is not shown";
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST(scratch, CaptureIsAPrivateFileInVarTmpHoldingBothStreams) {
  e2e::run_options options;
  options.operands = {"h.test"};
  options.fakes = {{"telnet", "telnet"}, {"reset", "reset"}};

  e2e::run_result run = e2e::run_bannerpeek(options);

  // The stand-in wrote where its standard output and error lead, and the
  // mode of that file.
  std::istringstream record(run.record("telnet.stdout"));
  std::string out;
  std::string err;
  std::string mode;
  // The order of these reads is the order of the record's lines. A missing line leaves its string
  // empty, and an empty path fails the prefix check below.
  std::getline(record, out);
  std::getline(record, err);
  std::getline(record, mode);
  const std::string stem = "/var/tmp/bannerpeek.";
  EXPECT_EQ(out.rfind(stem, 0), 0U) << out;
  // The stem and a suffix of six characters, the length that a mktemp template ending in XXXXXX
  // gives.
  EXPECT_EQ(out.size(), stem.size() + 6) << out;
  EXPECT_EQ(err, out);
  EXPECT_EQ(mode, "600");
}

}  // namespace
