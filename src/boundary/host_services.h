// Host functions the module imports; resolved at load time from the host's
// library (libtexthost.so beside the module in the reference host).
#pragma once

#include "textreader/host_services.h"
