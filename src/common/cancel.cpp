/*
 * Holds one check pointer per thread; each scope saves the pointer it replaces, so nested scopes
 * must end innermost first.
 */
#include "common/cancel.hpp"

namespace graphvet {

namespace {
thread_local const CancelCheck* current_check = nullptr;
}  // namespace

CancelScope::CancelScope(const CancelCheck* check) noexcept : previous_(current_check) { current_check = check; }

CancelScope::~CancelScope() { current_check = previous_; }

const CancelCheck* CancelScope::current() noexcept { return current_check; }

}  // namespace graphvet
