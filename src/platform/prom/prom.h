#pragma once
// The metrics model and its exposition, all in one include.

#include "platform/prom/collector.h"
#include "platform/prom/compress.h"
#include "platform/prom/desc.h"
#include "platform/prom/encode.h"
#include "platform/prom/family.h"
#include "platform/prom/handler.h"
#include "platform/prom/metric.h"
#include "platform/prom/negotiate.h"
#include "platform/prom/registry.h"
