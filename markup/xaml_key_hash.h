// Hash of resource keys under a key drawn once per process, so that keys cannot be chosen to collide.
#pragma once

#include <cstddef>
#include <cstdint>

uint64_t xamlKeyHash(const char16_t* key, size_t length) noexcept;
