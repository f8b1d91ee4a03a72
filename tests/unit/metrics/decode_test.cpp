/*
 * Exercises DecodeStats, DecodeStatsPartial and DecodeContainerList on recorded daemon answers
 * read through ReadFixtureBody and on hand-written bodies. DecodeStats returns either a filled
 * StatsJSON or an error whose Text() the tests compare exactly. The partial and list decoders
 * return the decoded data together with an optional Err, so a type error leaves the other fields
 * in place. The cases pin down what is tolerated (unknown fields, key case, null, duplicates,
 * invalid UTF-8), what is refused (syntax faults anywhere, empty bodies, nesting deeper than
 * 10000), and how each error names its JSON path.
 */
#include "metrics/decode.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_daemon.h"
#include "metrics/docker_client.h"

namespace hullwatch::metrics {
namespace {

using test_support::ReadFixtureBody;

// Each recorded answer checks current and previous CPU counters and memory: docker answers carry a
// previous sample, podman answers leave it zero, and non-running containers decode to all zeros
// rather than to an error.
TEST(DecodeStats, RecordedAnswers) {
  struct Case {
    const char* file;
    uint64_t total;
    std::size_t percpu;
    uint64_t system;
    uint32_t online;
    uint64_t pre_total;
    uint64_t pre_system;
    uint64_t memory;
  };
  const Case cases[] = {
      {"docker-stats-run1.json", 48051261, 2, 750420000000, 2, 48051261, 748410000000, 311296},
      {"docker-stats-burn1.http", 93794967469, 2, 949990000000, 2, 92900433056, 947970000000,
       319488},
      {"docker-stats-paused1.json", 69119582, 2, 815010000000, 2, 69119582, 812990000000, 315392},
      {"docker-stats-memlim.json", 82447332, 2, 791180000000, 2, 82447332, 789160000000, 21913600},
      // Not running: all zero, empty memory_stats, no system_cpu_usage.
      {"docker-stats-created1.json", 0, 0, 0, 0, 0, 0, 0},
      {"docker-stats-exited3.json", 0, 0, 0, 0, 0, 0, 0},
      {"docker-stats-restarting1.json", 0, 0, 0, 0, 0, 0, 0},
      // Killed during the call: the current sample is empty, the previous one is not.
      {"docker-stats-killed-midcall.http", 0, 0, 0, 0, 63349565, 910830000000, 0},
      // A second daemon: no previous sample at all.
      {"podman-stats-prun1.json", 56737267, 2, 657358440187, 2, 0, 0, 323584},
      {"podman-stats-pburn.http", 20649107681, 2, 676751732579, 2, 0, 0, 331776},
      // An error answer decodes as an object whose only field is unknown.
      {"docker-stats-nosuchcontainer.json", 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto stats = DecodeStats(ReadFixtureBody(c.file));
    // The error text is streamed only when the assertion fails, so a broken fixture shows the
    // decoder's reason.
    ASSERT_TRUE(stats.has_value()) << stats.error().Text();
    EXPECT_EQ(stats->CPUStats.CPUUsage.TotalUsage, c.total);
    EXPECT_EQ(stats->CPUStats.CPUUsage.PercpuUsage.size(), c.percpu);
    EXPECT_EQ(stats->CPUStats.SystemUsage, c.system);
    EXPECT_EQ(stats->CPUStats.OnlineCPUs, c.online);
    EXPECT_EQ(stats->PreCPUStats.CPUUsage.TotalUsage, c.pre_total);
    EXPECT_EQ(stats->PreCPUStats.SystemUsage, c.pre_system);
    EXPECT_EQ(stats->MemoryStats.Usage, c.memory);
  }
}

// These recorded answers carry no JSON, and decoding refuses them with "empty body" instead of
// returning an all-zero sample.
TEST(DecodeStats, EmptyAnswersAreErrors) {
  for (const char* file : {"docker-stats-removed-midcall.http", "podman-stats-created-empty.http",
                           "podman-stats-pcreated.json"}) {
    SCOPED_TRACE(file);
    auto stats = DecodeStats(ReadFixtureBody(file));
    ASSERT_FALSE(stats.has_value());
    EXPECT_EQ(stats.error().Text(), "empty body");
  }
}

// The decoder tolerates what it does not need: extra fields of any type are skipped, keys match
// regardless of case, null leaves a field at zero, later duplicates overwrite earlier ones, and
// trailing white space is allowed.
TEST(DecodeStats, LenientWhereTheDecoderIs) {
  struct Case {
    const char* name;
    const char* body;
    uint64_t total;
    std::size_t percpu;
    uint64_t memory;
  };
  const Case cases[] = {
      {"cgroup v2 answer without percpu_usage",
       R"({"cpu_stats":{"cpu_usage":{"total_usage":77,"usage_in_kernelmode":1},"online_cpus":4},)"
       R"("memory_stats":{"usage":9,"stats":{"anon":1}}})",
       77, 0, 9},
      {"unknown fields of every type",
       R"({"x":[1,{"y":null}],"cpu_stats":{"z":"s","cpu_usage":)"
       R"({"total_usage":5,"w":true}},"memory_stats":{"usage":3}})",
       5, 0, 3},
      {"null leaves zero", R"({"cpu_stats":null,"memory_stats":{"usage":null}})", 0, 0, 0},
      {"keys match case-insensitively", R"({"CPU_Stats":{"cpu_usage":{"Total_Usage":8}}})", 8, 0,
       0},
      {"escaped keys", R"({"memory_stats":{"\u0075sage":12}})", 0, 0, 12},
      {"the later duplicate wins", R"({"memory_stats":{"usage":1,"usage":2}})", 0, 0, 2},
      {"nested objects merge",
       R"({"cpu_stats":{"cpu_usage":{"total_usage":4}},)"
       R"("cpu_stats":{"system_cpu_usage":1},"memory_stats":{"usage":6}})",
       4, 0, 6},
      {"white space after the value", "{\"memory_stats\":{\"usage\":7}}\r\n\t ", 0, 0, 7},
      {"largest uint64", R"({"memory_stats":{"usage":18446744073709551615}})", 0, 0,
       18446744073709551615u},
      {"percpu of a null list is empty",
       R"({"cpu_stats":{"cpu_usage":{"percpu_usage":[1,2],"percpu_usage":null}}})", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stats = DecodeStats(c.body);
    ASSERT_TRUE(stats.has_value()) << stats.error().Text();
    EXPECT_EQ(stats->CPUStats.CPUUsage.TotalUsage, c.total);
    EXPECT_EQ(stats->CPUStats.CPUUsage.PercpuUsage.size(), c.percpu);
    EXPECT_EQ(stats->MemoryStats.Usage, c.memory);
  }
}

// One message covers every structural fault, from a missing brace to trailing text, so all those
// cases compare against the same string.
constexpr const char* kStructure =
    "malformed JSON: a bracket, brace, comma, colon or key is missing or out of place, or "
    "something follows the value";

// Number limits differ by field width: 18446744073709551616, one past the largest uint64, is
// refused as a malformed number, while 4294967296 for the 32-bit online_cpus parses and is then
// reported under its path as out of range. A minus sign, fraction or exponent is a type error that
// names what was found.
TEST(DecodeStats, ErrorsNameWhatWasWrongAndWhere) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {"", "empty body"},
      {" \r\n\t", "empty body"},
      {"garbage", kStructure},
      {"<html>", kStructure},
      {"{", kStructure},
      {R"({"cpu_stats":{"cpu_usage":{"total_usage":12)", kStructure},
      {R"({"a":1,})", kStructure},
      {R"({"a" 1})", kStructure},
      {R"({"a":[1 2]})", kStructure},
      {"{'a':1}", kStructure},
      {"\x01", kStructure},
      // Nothing may follow the value, not even a second one.
      {"{\"memory_stats\":{\"usage\":7}}\n}garbage", kStructure},
      {"{}{}", kStructure},
      // Malformed parts are refused even in fields that are never read.
      {R"({"a":tru,"memory_stats":{"usage":1}})", "malformed JSON: bad literal"},
      {R"({"a":nil})", "malformed JSON: bad literal"},
      {R"({"a":01})", "malformed JSON: bad or out-of-range number"},
      {R"({"a":-})", "malformed JSON: bad or out-of-range number"},
      {R"({"a":1e})", "malformed JSON: bad or out-of-range number"},
      {R"({"a":"\q"})", "malformed JSON: bad escape in a string"},
      {R"({"a":"\u12G4"})", "malformed JSON: bad escape in a string"},
      {"{\"a\":\"x\ny\"}", "malformed JSON: control character in a string"},
      {R"({"a":"x)", "malformed JSON: unclosed string"},
      // Type errors name the field by its JSON path, and what was found there.
      {R"({"cpu_stats":{"cpu_usage":{"total_usage":"12"}}})",
       "cpu_stats.cpu_usage.total_usage: expected an unsigned integer, got a string"},
      {R"({"precpu_stats":{"system_cpu_usage":true}})",
       "precpu_stats.system_cpu_usage: expected an unsigned integer, got a boolean"},
      {R"({"memory_stats":{"usage":-1}})",
       "memory_stats.usage: expected an unsigned integer, got -1"},
      {R"({"memory_stats":{"usage":1.5}})",
       "memory_stats.usage: expected an unsigned integer, got a number with a fraction or an "
       "exponent"},
      {R"({"memory_stats":{"usage":1e3}})",
       "memory_stats.usage: expected an unsigned integer, got a number with a fraction or an "
       "exponent"},
      {R"({"memory_stats":{"usage":18446744073709551616}})",
       "malformed JSON: bad or out-of-range number"},
      {R"({"cpu_stats":{"online_cpus":4294967296}})",
       "cpu_stats.online_cpus: expected an unsigned 32-bit integer, got 4294967296, out of range"},
      {R"({"cpu_stats":{"cpu_usage":{"percpu_usage":[1,"2"]}}})",
       "cpu_stats.cpu_usage.percpu_usage[1]: expected an unsigned integer, got a string"},
      {R"({"cpu_stats":{"cpu_usage":{"percpu_usage":{}}}})",
       "cpu_stats.cpu_usage.percpu_usage: expected an array, got an object"},
      {R"({"cpu_stats":[]})", "cpu_stats: expected an object, got an array"},
      {R"({"memory_stats":"x"})", "memory_stats: expected an object, got a string"},
      // The path is the key as sent, whatever its case.
      {R"({"Memory_Stats":{"USAGE":"x"}})",
       "Memory_Stats.USAGE: expected an unsigned integer, got a string"},
      {"[]", "top level: expected an object, got an array"},
      {"42", "top level: expected an object, got 42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto stats = DecodeStats(c.body);
    ASSERT_FALSE(stats.has_value());
    EXPECT_EQ(stats.error().Text(), c.error);
  }
}

// DecodeStatsPartial returns the decoded fields alongside the first error: bad array elements
// become 0 in place, so [1,"y",3] keeps its positions as 1,0,3, and a boolean usage leaves memory
// at 0.
TEST(DecodeStats, TypeErrorKeepsEverythingElse) {
  const auto r = DecodeStatsPartial(
      R"({"cpu_stats":{"cpu_usage":{"total_usage":"x","percpu_usage":[1,"y",3]},)"
      R"("system_cpu_usage":5},"precpu_stats":{"cpu_usage":{"total_usage":2}},)"
      R"("memory_stats":{"usage":true}})");
  ASSERT_TRUE(r.Err.has_value());
  // The first error is the one reported.
  EXPECT_EQ(r.Err->Text(),
            "cpu_stats.cpu_usage.total_usage: expected an unsigned integer, got a string");
  EXPECT_EQ(r.Stats.CPUStats.CPUUsage.PercpuUsage, (std::vector<uint64_t>{1, 0, 3}));
  EXPECT_EQ(r.Stats.CPUStats.SystemUsage, 5u);
  EXPECT_EQ(r.Stats.PreCPUStats.CPUUsage.TotalUsage, 2u);
  EXPECT_EQ(r.Stats.MemoryStats.Usage, 0u);
}

// The chunked recording must decode to the same nine containers as the plain one; names keep their
// leading slash, and the podman image is the full reference including registry and tag.
TEST(DecodeContainerList, RecordedAnswers) {
  struct Case {
    const char* file;
    std::size_t count;
    const char* first_id;
    const char* first_name;
    const char* first_image;
    const char* first_state;
    const char* last_name;
  };
  const Case cases[] = {
      {"docker-containers-json-all.json", 9,
       "bbdaba98fe54d6bb92f78094719562f788429510465ba0bbd6407cbd970cfb26", "/restarting1",
       "localbusybox", "restarting", "/created1"},
      {"docker-containers-json-all.chunked.http", 9,
       "bbdaba98fe54d6bb92f78094719562f788429510465ba0bbd6407cbd970cfb26", "/restarting1",
       "localbusybox", "restarting", "/created1"},
      {"docker-containers-json-running.json", 6,
       "bbdaba98fe54d6bb92f78094719562f788429510465ba0bbd6407cbd970cfb26", "/restarting1",
       "localbusybox", "running", "/run1"},
      {"podman-containers-json-all.json", 7,
       "0860f67ed3b6a86b546c9fd96b4a5cdcd2e0ea5425d5443073b57ec04e2704db", "/pexited3",
       "localhost/localbusybox:latest", "exited", "/prun2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ContainerListResult r = DecodeContainerList(ReadFixtureBody(c.file));
    ASSERT_FALSE(r.Err.has_value()) << r.Err->Text();
    ASSERT_EQ(r.Containers.size(), c.count);
    EXPECT_EQ(r.Containers.front().ID, c.first_id);
    EXPECT_EQ(r.Containers.front().Names, std::vector<std::string>{c.first_name});
    EXPECT_EQ(r.Containers.front().Image, c.first_image);
    EXPECT_EQ(r.Containers.front().State, c.first_state);
    EXPECT_EQ(r.Containers.back().Names, std::vector<std::string>{c.last_name});
  }
}

// A type error in one entry does not stop the list: later entries are still decoded and counted,
// and only the first error is reported, as in the three-entry case where [2].State is also wrong.
TEST(DecodeContainerList, ErrorsKeepWhatWasDecoded) {
  struct Case {
    const char* body;
    const char* error;  // "" for none
    std::size_t count;
    const char* second_id;  // of the second container, when there is one
  };
  // A non-object entry such as 1 or null still takes its place, so the second container stays at
  // index 1; top-level null is an empty list with no error, whereas an object at top level is
  // refused.
  const Case cases[] = {
      {"", "empty body", 0, nullptr},
      {"[{\"Id\":", kStructure, 0, nullptr},
      {R"({"message":"page not found"})", "top level: expected an array, got an object", 0,
       nullptr},
      {R"([{"Id":5,"Names":["/a"]},{"Id":"b","State":"running"}])",
       "[0].Id: expected a string, got 5", 2, "b"},
      {R"([{"Id":"a","Names":"/a"},{"Id":"b"}])", "[0].Names: expected an array, got a string", 2,
       "b"},
      {R"([{"Id":"a","Names":["/a",7]},{"Id":"b"}])", "[0].Names[1]: expected a string, got 7", 2,
       "b"},
      {R"([1,{"Id":"b"}])", "[0]: expected an object, got 1", 2, "b"},
      {R"([{"Id":"a"},{"Id":"b","Image":{}},{"Id":"c","State":false}])",
       "[1].Image: expected a string, got an object", 3, "b"},
      {R"([null,{"Id":"b","Created":"not a number","Ports":{}}])", "", 2, "b"},
      {"null", "", 0, nullptr},
      {"[]", "", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const ContainerListResult r = DecodeContainerList(c.body);
    // An empty expected text means decoding must succeed.
    if (*c.error == '\0') {
      EXPECT_FALSE(r.Err.has_value()) << r.Err->Text();
    } else {
      ASSERT_TRUE(r.Err.has_value());
      EXPECT_EQ(r.Err->Text(), c.error);
    }
    ASSERT_EQ(r.Containers.size(), c.count);
    // second_id confirms that the entries after a bad one were decoded in their original order.
    if (c.second_id != nullptr) {
      EXPECT_EQ(r.Containers[1].ID, c.second_id);
    }
  }
}

// A wrong element inside Names becomes an empty string at its position, and the entry's other
// fields are still filled.
TEST(DecodeContainerList, FieldsOfAnEntryWithATypeError) {
  const ContainerListResult r =
      DecodeContainerList(R"([{"Id":"a","Names":["/x",false,"/y"],"Image":"img","State":"up"}])");
  ASSERT_TRUE(r.Err.has_value());
  ASSERT_EQ(r.Containers.size(), 1u);
  EXPECT_EQ(r.Containers[0].Names, (std::vector<std::string>{"/x", "", "/y"}));
  EXPECT_EQ(r.Containers[0].Image, "img");
  EXPECT_EQ(r.Containers[0].State, "up");
}

// Each invalid byte becomes one U+FFFD, encoded EF BF BD, so the two bad bytes give two
// replacement characters and no error.
TEST(DecodeContainerList, InvalidUTF8IsReplacedNotRefused) {
  const ContainerListResult r =
      DecodeContainerList("[{\"Id\":\"a\",\"Names\":[\"/b\xff\xfe\"],\"State\":\"running\"}]");
  ASSERT_FALSE(r.Err.has_value()) << r.Err->Text();
  ASSERT_EQ(r.Containers.size(), 1u);
  EXPECT_EQ(r.Containers[0].Names[0], "/b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(r.Containers[0].State, "running");
}

// The limit is 10000 levels: 10001 opening brackets are refused, with that limit named in the
// message.
TEST(DecodeStats, NestingIsBounded) {
  const std::string too_deep = std::string(10001, '[') + std::string(10001, ']');
  auto deep = DecodeStats(too_deep);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().Text(), "malformed JSON: nested more than 10000 deep");
  // Deep but allowed nesting in an unknown field does not stop the decoding.
  const std::string body = "{\"x\":" + std::string(5000, '[') + std::string(5000, ']') +
                           ",\"memory_stats\":{\"usage\":3}}";
  auto stats = DecodeStats(body);
  ASSERT_TRUE(stats.has_value()) << stats.error().Text();
  EXPECT_EQ(stats->MemoryStats.Usage, 3u);
}

}  // namespace
}  // namespace hullwatch::metrics
