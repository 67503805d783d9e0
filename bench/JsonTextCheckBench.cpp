// The JSON test of a signal request's text, on texts made almost wholly of comments,
// against a flat array of the same size, timed in the same run.
//
// A request's comments are skipped, not kept: the text is only tested, so its time
// must grow with its size alone, whatever it is made of. The measured text is
// "[0" + "/**/" x k + "]", 4k + 3 bytes, all comments on one line after one value;
// the reference is "[0,0,...,0]" with 2k + 1 zeros, 4k + 3 bytes too, so the ratio of
// the two times is the ratio of their times per byte. Goal: ratio <= 2 at every size.
// The reference is no lower bound (it builds a value per zero, where the comments build
// none): it stands for ordinary text of that size, which the test reads in linear time.
//
// Run: cmake --build build --target json_text_check_bench &&
//      build/bench/json_text_check_bench
#include <cstddef>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/AgainstFloor.h"
#include "driver/JsonTextCheck.h"

namespace {

std::string CommentHeavy(std::size_t comments) {
  std::string text = "[0";
  for (std::size_t i = 0; i < comments; ++i) text += "/**/";
  return text + "]";
}

std::string Flat(std::size_t zeros) {
  std::string text = "[";
  for (std::size_t i = 0; i < zeros; ++i) text += i == 0 ? "0" : ",0";
  return text + "]";
}

bool Checked(const std::string& text) {
  return IsJsonText(text.data(), static_cast<int>(text.size()));
}

void CommentsAgainstFlat(benchmark::State& state) {
  // Both 4k + 3 bytes, the largest such size up to the argument.
  const auto comments = static_cast<std::size_t>(state.range(0) - 3) / 4;
  const std::string measured = CommentHeavy(comments);
  const std::string floor = Flat(2 * comments + 1);
  if (measured.size() != floor.size() || !Checked(measured) || !Checked(floor)) {
    state.SkipWithError("the two texts must be JSON text of one size");
    return;
  }
  benchfloor::AgainstFloor(
      state, [&] { benchmark::DoNotOptimize(Checked(measured)); },
      [&] { benchmark::DoNotOptimize(Checked(floor)); });
  state.counters["bytes"] = static_cast<double>(measured.size());
}
BENCHMARK(CommentsAgainstFlat)
    ->Arg(40'000)
    ->Arg(160'000)
    ->Arg(1'000'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
