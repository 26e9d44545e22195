// Shared by the benchmarks that set ours beside a bare library loop or a peer:
// a 12 MP photo made at start (a scikit-image sample tiled, so the detail
// stays that of a photo), the best processor time or the rate of each
// benchmark (the machine may be busy; one thread), one figure per
// repetition, and the ratios of their medians printed at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace benchratio {

// A Python statement list that leaves the tiled photo in `i` (Pillow).
// A new folder under /tmp for this run's files, removed at exit. The list
// outlives every static: a handler registered inside a static's initialiser
// runs after that static is destroyed.
inline std::string TempFolder(const char* name) {
  static auto* const folders = new std::vector<std::string>;
  std::string path = std::string("/tmp/vivora-bench-") + name + "-XXXXXX";
  if (!mkdtemp(path.data())) std::abort();
  if (folders->empty())
    std::atexit([] {
      for (const std::string& f : *folders) std::filesystem::remove_all(f);
    });
  folders->push_back(path);
  return path;
}

inline std::string TiledPhoto(unsigned width, unsigned height) {
  return "import importlib.util as u, os; from PIL import Image; "
         "d = u.find_spec('skimage').submodule_search_locations[0]; "
         "p = Image.open(os.path.join(d, 'data', 'chelsea.png')).convert('RGB'); "
         "i = Image.new('RGB', (" + std::to_string(width) + ", " + std::to_string(height) + ")); "
         "[i.paste(p, (x, y)) for x in range(0, i.width, p.width) for y in range(0, i.height, p.height)]; ";
}

// Runs the system Python on `statements`; true when it succeeded.
inline bool RunPython(const std::string& statements) {
  const std::string command = "/usr/bin/python3 -c \"" + statements + "\" > /dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

inline double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The middle value of `v` (not empty), or the mean of the middle two for an
// even count.
inline double Median(std::vector<double> v) {
  const std::size_t half = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + half, v.end());
  if (v.size() % 2) return v[half];
  return (v[half] + *std::max_element(v.begin(), v.begin() + half)) / 2;
}

// Figures by name, one for each repetition (--benchmark_repetitions). Ratio
// rows take the medians: neither the last repetition nor the aggregate rows
// (a coefficient of variation is no rate) decide them.
class Figures {
 public:
  // The first repetition may be run a few times with growing iteration
  // counts until it is long enough; only the last of those is reported,
  // and the later repetitions run as many iterations as it.
  void Add(const std::string& name, double value, std::int64_t iterations = 0) {
    std::vector<Run>& runs = runs_[name];
    while (!runs.empty() && runs.back().iterations < iterations) runs.pop_back();
    runs.push_back({value, iterations});
  }
  std::optional<double> Median(const std::string& name) const {
    const auto it = runs_.find(name);
    if (it == runs_.end() || it->second.empty()) return std::nullopt;
    std::vector<double> v;
    for (const Run& run : it->second) v.push_back(run.value);
    return benchratio::Median(std::move(v));
  }
  // Median of a over median of b, when both ran and b is not zero.
  std::optional<double> Ratio(const std::string& a, const std::string& b) const {
    const std::optional<double> x = Median(a), y = Median(b);
    if (!x || !y || *y == 0) return std::nullopt;
    return *x / *y;
  }

 private:
  struct Run {
    double value;
    std::int64_t iterations;
  };
  std::map<std::string, std::vector<Run>> runs_;
};

// Best processor times in seconds, by name.
inline Figures& Seconds() {
  static Figures seconds;
  return seconds;
}

// Times `once` per iteration; its best processor time is kept as `name`.
template <class F>
void Timed(benchmark::State& state, bool ready, const char* name, std::int64_t items, F once) {
  if (!ready) {
    state.SkipWithError("the photo could not be made (Pillow and scikit-image needed)");
    return;
  }
  double best = 1e30;
  for (auto _ : state) {
    const double start = CpuSeconds();
    once();
    best = std::min(best, CpuSeconds() - start);
  }
  Seconds().Add(name, best, state.iterations());
  state.SetItemsProcessed(state.iterations() * items);
}

// Times `body` per iteration by the process's CPU time (a peer may compute
// on worker threads; a busy machine disturbs it less than the wall clock)
// and adds its rate to `rates` under `name` for the ratio rows.
template <class Body>
void TimedRate(benchmark::State& state, Figures& rates, const char* name, double mpix, Body&& body) {
  double seconds = 0;
  for (auto _ : state) {
    const std::clock_t start = std::clock();
    body();
    seconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  }
  const double rate = mpix * static_cast<double>(state.iterations()) / seconds;
  rates.Add(name, rate, state.iterations());
  state.counters["Mpix/s"] = rate;
}

// "<title> <kind>: ours X ms, <peer> Y ms, ratio Z" for each kind timed as
// "<kind> ours" and "<kind> bare" (medians of the repetitions' best times).
inline void PrintRatios(const char* title, std::initializer_list<const char*> kinds, const char* peer = "bare") {
  const Figures& s = Seconds();
  for (const char* kind : kinds) {
    const std::string ours = std::string(kind) + " ours", bare = std::string(kind) + " bare";
    if (const std::optional<double> ratio = s.Ratio(ours, bare))
      std::printf("%s %s, best processor time: ours %.1f ms, %s %.1f ms, ratio %.3f\n", title, kind,
                  *s.Median(ours) * 1e3, peer, *s.Median(bare) * 1e3, *ratio);
  }
}

}  // namespace benchratio
