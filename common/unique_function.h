// A move-only callable that owns one heap-allocated callable object.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace Common {

template <typename ResultType, typename... Args>
class UniqueFunction {
    class CallableBase {
    public:
        // Must be virtual, because the owning pointer deletes the callable through this base.
        virtual ~CallableBase() = default;
        virtual ResultType operator()(Args&&...) = 0;
    };

    template <typename Functor>
    class Callable final : public CallableBase {
    public:
        explicit Callable(Functor&& functor_) : functor{std::move(functor_)} {}
        ResultType operator()(Args&&... args) override { return functor(std::forward<Args>(args)...); }

    private:
        Functor functor;
    };

public:
    // Leaves the object empty. An empty function must not be called, so test it with operator bool
    // first.
    UniqueFunction() = default;

    // The constraint keeps UniqueFunction itself out; otherwise moving from a non-const one could
    // wrap it in another layer. Functors are stored by decayed type, so an lvalue is copied and an
    // rvalue is moved in.
    template <typename Functor, typename = std::enable_if_t<
                                    !std::is_same_v<std::remove_cvref_t<Functor>, UniqueFunction>>>
    UniqueFunction(Functor&& functor)
        : callable{std::make_unique<Callable<std::decay_t<Functor>>>(
              std::decay_t<Functor>(std::forward<Functor>(functor)))} {}

    UniqueFunction(UniqueFunction&&) noexcept = default;
    UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
    UniqueFunction(const UniqueFunction&) = delete;
    UniqueFunction& operator=(const UniqueFunction&) = delete;

    // The const covers only the pointer: the functor may still change its own state.
    ResultType operator()(Args... args) const { return (*callable)(std::forward<Args>(args)...); }

    explicit operator bool() const noexcept { return static_cast<bool>(callable); }

private:
    std::unique_ptr<CallableBase> callable;
};

} // namespace Common
