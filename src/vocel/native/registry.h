// Registries of backend kinds: the built-in one, and those made by a registry builder from kinds
// written by the caller or loaded from backend libraries.
// Threads: a frozen registry is immutable and shared by every context made over it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend_impl.h"

namespace vocel::native {

/// FNV-1a, 64 bit, of the name's bytes: the id of every backend.
constexpr std::uint64_t backend_id_of(std::string_view name) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : name) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

/// One kind of backend in a registry.
struct BackendKind {
    std::string name;
    VocelBackendId id = 0;
    std::int32_t priority = 0;
    std::uint64_t features = 0;
    std::function<std::unique_ptr<BackendImpl>()> make;  // a new, uninitialised backend (may return null)
    std::function<bool()> available;                      // cheap availability probe for polling
};

struct RegistryData {
    std::vector<std::shared_ptr<const BackendKind>> kinds;  // in registry order
    const BackendKind* find(VocelBackendId id) const;
};

/// A fresh built-in registry for this platform.
std::shared_ptr<const RegistryData> make_builtin_registry();

}  // namespace vocel::native

struct VocelRegistry {
    std::shared_ptr<const vocel::native::RegistryData> data;
};

struct VocelBackend {
    std::shared_ptr<vocel::native::BackendImpl> impl;  // shared between handles from acquire
    std::shared_ptr<const vocel::native::BackendKind> kind;
};
