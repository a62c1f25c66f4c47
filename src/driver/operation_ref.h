// A non-owning reference to an operation run through DokanDriverImpl::call: binding an operation
// with its arguments costs no allocation. The referenced callable must outlive the call, which a
// temporary lambda passed straight to `call` does.
#pragma once

#include "platform/dokan/dokan.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace norvex::daemon {

class OperationRef {
public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, OperationRef>)
      OperationRef(F&& operation) // NOLINT(google-explicit-constructor): lambdas convert implicitly
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(operation)))),
        invoke_([](void* object) -> NTSTATUS { return (*static_cast<std::remove_reference_t<F>*>(object))(); }) {}

  NTSTATUS operator()() const { return invoke_(object_); }

private:
  void* object_;
  NTSTATUS (*invoke_)(void*);
};

} // namespace norvex::daemon
