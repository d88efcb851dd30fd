// RapidJSON with its SSE2 white-space skipping (SSE2 is part of x86-64), in
// a namespace of its own so that its inline functions do not meet the other
// build's.
#include "bench/rapidjson_patch.h"

#define RAPIDJSON_SSE2
#define RAPIDJSON_NAMESPACE rapidjson_sse2
#define RAPIDJSON_NAMESPACE_BEGIN namespace rapidjson_sse2 {
#define RAPIDJSON_NAMESPACE_END }
#define RAPIDJSON_FUNCTION rapidjsonSse2ReplaceHthDead
#include "bench/rapidjson_patch.inc"
