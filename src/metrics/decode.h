#pragma once
// The decoders of the daemon's answers: DecodeStats, DecodeStatsPartial and DecodeContainerList
// with their result types, declared beside the client interface in docker_client.h. Pure
// functions, thread-safe.
//
// The whole body must be one well-formed JSON value; otherwise the error is "empty body" or
// "malformed JSON: <what>". A field of the wrong type is an error naming its path and what was
// found ("cpu_stats.cpu_usage.total_usage: expected an unsigned integer, got a string",
// "[1].Names[0]: expected a string, got 7"), and decoding goes on past it, so the value holds
// everything else. A missing or null field reads 0/empty; unknown fields are ignored; keys match
// without regard to ASCII case; invalid UTF-8 in strings is replaced by U+FFFD.

#include "metrics/docker_client.h"
