/*
 * Checks the messages at two levels: encode and decode on bytes in memory, then a real keeper_link
 * across a fork. The byte tests cover what must survive the round trip and what decode must turn
 * down. The last test sends a request, gets its answer, and then expects receive and send alike to
 * notice that the other process has ended.
 */
#include "keeper/keeper_link.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace bannerpeek {
namespace {

using std::string_literals::operator""s;

// Eight bytes, the kind first and the value after it, each in this machine's own byte order; the
// malformed cases append their texts to it.
std::string header(std::int32_t kind, std::int32_t value = 0) {
  std::string bytes(2 * sizeof(std::int32_t), '\0');
  std::memcpy(bytes.data(), &kind, sizeof kind);
  std::memcpy(bytes.data() + sizeof kind, &value, sizeof value);
  return bytes;
}

void expect_same(const keeper_message& a, const keeper_message& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.value, b.value);
  EXPECT_EQ(a.line, b.line);
  EXPECT_EQ(a.channel, b.channel);
}

TEST(keeper_link, MessagesComeBackAsTheyWent) {
  // The texts hold what careless handling would spoil: a double space, an empty value, a newline
  // at the end, an empty line. 127 << 8 is 32512, the wait status for exit status 127.
  const keeper_message messages[] = {
      {message_kind::start_telnet,
       0,
       "exec telnet -- $HOST $PORT &>'/var/tmp/bannerpeek.x'",
       {"HOST=a  b", "PORT="}},
      {message_kind::run, 0, "kill -9 $THEPID", {"THEPID=42\n"}},
      {message_kind::run, 0, "", {}},
      {message_kind::started, -11, "", {}},
      {message_kind::ran, 127 << 8, "", {}},
      {message_kind::end_all, 0, "", {}},
  };
  for (const keeper_message& sent : messages) {
    std::optional<keeper_message> got = decode(encode(sent));
    ASSERT_TRUE(got) << sent.line;
    expect_same(*got, sent);
  }
}

TEST(keeper_link, WhatIsNoMessageOfOursIsNone) {
  const std::string start = header('S');
  // The s suffix keeps what follows a NUL: "line\0HOST=x"s adds 11 characters, where the plain
  // literal would add only the 4 of "line".
  const std::string cases[] = {
      "",
      "abc",                         // Shorter than a header.
      header('?'),                   // No such kind.
      start,                         // No command line.
      start + "no end",              // A text without its NUL.
      start + "line\0HOST=x"s,       // The last text without its NUL.
      start + "line\0PATH=/tmp\0"s,  // Not a variable of the channel.
      start + "line\0HOST\0"s,       // Not NAME=VALUE.
      header('e') + "stray"s,        // Texts on an answer.
  };
  for (const std::string& bytes : cases)
    EXPECT_FALSE(decode(bytes)) << testing::PrintToString(bytes);
}

// Across the fork, a message gets there; once the other side has ended,
// the next receive says so.
TEST(keeper_link, ReachesTheOtherSideAndSeesItGo) {
  std::optional<keeper_link> link = keeper_link::create();
  ASSERT_TRUE(link);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // fd() prefers the driver's end, so the child must drop that one to talk on its own.
    link->keep_keeper_end();
    std::optional<keeper_message> asked = link->receive();
    const bool ok = asked && link->send(keeper_message{
                                 message_kind::ran, asked->value + 1, {}, {}});
    ::_exit(ok ? 0 : 1);
  }
  // A copy of the keeper's end left open here would hide the child's exit from the last receive.
  link->keep_driver_end();
  ASSERT_TRUE(link->send(keeper_message{message_kind::run, 41, "true", {}}));
  std::optional<keeper_message> answer = link->receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, message_kind::ran);
  EXPECT_EQ(answer->value, 42);
  int status = 0;
  // Once the child is collected its end is surely closed, so the last two checks cannot run ahead
  // of its exit.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(link->receive());
  EXPECT_FALSE(link->send(keeper_message{message_kind::end_all, 0, {}, {}}));
}

}  // namespace
}  // namespace bannerpeek
