#include <string>

#include <gtest/gtest.h>

#include "client_log/panic_capture.hpp"

namespace tessarin::client_log {
namespace {

std::string frames(int from, int to, const std::string& name) {
  std::string text;
  for (int i = from; i < to; ++i)
    text += "  " + std::to_string(i) + ": " + name + std::to_string(i) +
            "\n             at f.cpp:" + std::to_string(i) + "\n";
  return text;
}

TEST(PanicCapture, TrimsTheBacktraceToTheFramesAfterTheFaultRaisingOnes) {
  const std::string raise =
      "   0: boost::stacktrace::basic_stacktrace<>::init\n"
      "   1: tessarin::client_log::panic_capture::record_panic\n"
      "   2: tessarin::runtime::panic::(anonymous namespace)::run_hook\n"
      "             at panic.cpp:60\n"
      "   3: tessarin::runtime::panic::panic(std::basic_string_view<char>, std::source_location)\n";
  const std::string user = "   4: check_invariant()\n             at user.cpp:12\n   5: main\n";
  const std::string throw_site =
      "   0: tessarin::runtime::panic::(anonymous namespace)::on_terminate\n"
      "   1: __cxxabiv1::__terminate(void (*)())\n"
      "   2: std::terminate()\n"
      "   3: __cxa_throw\n"
      "   4: worker()\n"
      "   5: __cxa_rethrow\n"
      "   6: retry()\n";
  const std::string deep_fault = frames(0, 30, "f") + "  30: __cxa_throw\n  31: g\n";

  struct Case {
    const char* what;
    std::string backtrace;
    std::string expected;
  };
  const Case cases[] = {
      {"explicit panic", raise + user, user},
      {"the last fault-raising frame counts", throw_site, "   6: retry()\n"},
      {"no fault-raising frame", user, user},
      {"only the first 30 frames are searched", deep_fault, deep_fault},
      {"a fault frame last of all leaves the whole", "   0: x\n   1: __cxa_throw\n",
       "   0: x\n   1: __cxa_throw\n"},
      {"empty", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(panic_capture::trim_backtrace(c.backtrace), c.expected) << c.what;
}

}  // namespace
}  // namespace tessarin::client_log
