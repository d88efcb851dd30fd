// RapidJSON as its headers come: no SIMD.
#include "bench/rapidjson_patch.h"

#define RAPIDJSON_FUNCTION rapidjsonReplaceHthDead
#include "bench/rapidjson_patch.inc"
