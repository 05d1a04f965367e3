// zodedu_bench_gen: writes the benchmark scenario, its key streams, and the
// label a key stream ends at.
//
//   zodedu_bench_gen story --dir DIR --name NAME [--size BYTES] [--plan FILE] [shape]
//   zodedu_bench_gen keys --out FILE --transitions N [--saves N] [--seed N]
//   zodedu_bench_gen reading-keys --out FILE --times N [--extra N] [--quit 0|1] [shape]
//   zodedu_bench_gen route --keys FILE [--buffer BYTES] [shape]
//
// shape: [--reading 1] [--labels N] [--bodies N] [--commands N] [--text N]
//        [--targets N] [--seed N]
// --reading 1 makes a reading story: every label a scene of its own (bodies
// is then the label count). reading-keys reads it through once (--times 1)
// or twice, the second time in another order; 0 only shows the first scene.
//
// route prints the label the playthrough ends at and how many reads of a
// buffer of the given size (8192) its transitions take when every scene
// shown is read whole.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "story_builder.h"

namespace {

int usage() {
  std::fputs(
      "usage: zodedu_bench_gen story --dir DIR --name NAME [--size BYTES] [--plan FILE] [shape]\n"
      "       zodedu_bench_gen keys --out FILE --transitions N [--saves N] [--seed N]\n"
      "       zodedu_bench_gen reading-keys --out FILE --times N [--extra N] [--quit 0|1] "
      "[shape]\n"
      "       zodedu_bench_gen route --keys FILE [--buffer BYTES] [shape]\n"
      "shape: [--reading 1] [--labels N] [--bodies N] [--commands N] [--text N] [--targets N]\n"
      "       [--seed N]\n",
      stderr);
  return 2;
}

// "--name value" pairs; false on a stray word or a missing value.
bool parseOptions(int argc, char** argv, std::map<std::string, std::string>* options) {
  for (int i = 2; i < argc; i += 2) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) return false;
    (*options)[name.substr(2)] = argv[i + 1];
  }
  return true;
}

long long number(const std::map<std::string, std::string>& options, const std::string& name,
                 long long fallback) {
  auto it = options.find(name);
  return it == options.end() ? fallback : std::atoll(it->second.c_str());
}

bench::Shape shapeOf(const std::map<std::string, std::string>& options) {
  bench::Shape shape;
  shape.labels = static_cast<int>(number(options, "labels", shape.labels));
  shape.bodies = static_cast<int>(number(options, "bodies", shape.bodies));
  shape.commandLines = static_cast<int>(number(options, "commands", shape.commandLines));
  shape.textLines = static_cast<int>(number(options, "text", shape.textLines));
  shape.targets = static_cast<int>(number(options, "targets", shape.targets));
  shape.storyBytes = number(options, "size", 0);
  shape.seed = static_cast<std::uint64_t>(number(options, "seed", 1));
  shape.reading = number(options, "reading", 0) != 0;
  if (shape.reading) shape.bodies = shape.labels;
  return shape;
}

int writeStory(const std::map<std::string, std::string>& options) {
  if (!options.count("dir") || !options.count("name")) return usage();
  bench::Shape shape = shapeOf(options);
  std::string plan = options.count("plan") ? options.at("plan") : "";
  bench::Written written = bench::writeScenario(shape, options.at("dir"), options.at("name"), plan);
  if (!written.error.empty()) {
    std::fprintf(stderr, "zodedu_bench_gen: %s\n", written.error.c_str());
    return 1;
  }
  std::printf("story_bytes=%lld natural_bytes=%lld labels=%d bodies=%d index_records=%d\n",
              static_cast<long long>(written.storyBytes),
              static_cast<long long>(written.naturalBytes), shape.labels, shape.bodies,
              shape.labels + 2);
  return 0;
}

bool writeFile(const std::string& path, const std::string& keys) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(keys.data(), static_cast<std::streamsize>(keys.size()));
  out.close();
  if (!out) std::fprintf(stderr, "zodedu_bench_gen: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

int writeReadingKeys(const std::map<std::string, std::string>& options) {
  if (!options.count("out") || !options.count("times")) return usage();
  bench::Shape shape = shapeOf(options);
  std::string problem = bench::checkShape(shape);
  if (!shape.reading || !problem.empty()) {
    std::fprintf(stderr, "zodedu_bench_gen: %s\n",
                 problem.empty() ? "reading keys need --reading 1" : problem.c_str());
    return 1;
  }
  bench::Texts texts;
  std::string keys = bench::readingKeys(shape, bench::routesOf(shape, texts), bench::tourOf(shape),
                                        static_cast<int>(number(options, "times", 1)),
                                        static_cast<int>(number(options, "extra", 0)),
                                        number(options, "quit", 1) != 0);
  return writeFile(options.at("out"), keys) ? 0 : 1;
}

int writeKeys(const std::map<std::string, std::string>& options) {
  if (!options.count("out") || !options.count("transitions")) return usage();
  std::string keys = bench::keyStream(static_cast<int>(number(options, "transitions", 0)),
                                      static_cast<int>(number(options, "saves", 0)),
                                      static_cast<std::uint64_t>(number(options, "seed", 1)));
  return writeFile(options.at("out"), keys) ? 0 : 1;
}

int printRoute(const std::map<std::string, std::string>& options) {
  if (!options.count("keys")) return usage();
  std::ifstream in(options.at("keys"), std::ios::binary);
  std::string keys;
  if (in) keys.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  bench::Shape shape = shapeOf(options);
  std::string problem = bench::checkShape(shape);
  if (keys.find('\n') == std::string::npos || !problem.empty()) {
    std::fprintf(stderr, "zodedu_bench_gen: %s\n",
                 problem.empty() ? "not a key stream" : problem.c_str());
    return 1;
  }
  bench::Texts texts;
  std::vector<bench::Route> routes = bench::routesOf(shape, texts);
  std::printf(
      "label=%s reads_per_transition=%.3f\n",
      bench::labelText(bench::labelsShown(routes, shape, keys).back()).c_str(),
      bench::readsPerTransition(shape, texts, routes, keys, number(options, "buffer", 8192)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  if (argc < 2 || !parseOptions(argc, argv, &options)) return usage();
  std::string command = argv[1];
  if (command == "story") return writeStory(options);
  if (command == "keys") return writeKeys(options);
  if (command == "reading-keys") return writeReadingKeys(options);
  if (command == "route") return printRoute(options);
  return usage();
}
