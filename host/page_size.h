// The host's page size.
#pragma once

#include <cstddef>

size_t host_page_size();
