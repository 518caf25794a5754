#pragma once

// "Fail softly, except for out of memory": the one way this code turns a failure
// into a plain result.
//
// Where a step may fail without failing its caller (a missing JSON member, a rules
// text that does not parse, one file of a walk that cannot be read), the step runs
// under FailSoftly and its caller gets a fallback: false, an empty list, a default
// value. Running out of memory is never such a failure: an answer that could not
// be made for want of memory must not pass for "no" or "nothing", so
// std::bad_alloc leaves exactly as it was thrown and fails the operation that can
// report it (the pass, the module's call, the tool's command).
//
//   bool found = FailSoftly(false, [&] { return reader.parse(text, document); });
//   std::wstring name = FailSoftly(std::wstring(), [&] { return ReadName(bytes); });
//   FailSoftlyEmptying(paths, [&] { CollectPaths(list, paths); });  // paths cleared on failure
//
// A catch-all handler stands elsewhere only where no exception may pass at all,
// each with a one-line reason: the exports and slots of the plug-in and of the
// scripting module, the guarded calls into the scripting module and the logging
// library, the tools' entry points, and the few places where a failure cannot
// change an answer (logging, remembering a verdict, clean-up).
#include <new>
#include <type_traits>
#include <utility>

// Runs body and gives its result. Any exception but std::bad_alloc ends the body
// and gives fallback instead, converted to the body's result type; std::bad_alloc
// leaves as thrown.
template <typename Fallback, typename Body>
auto FailSoftly(Fallback&& fallback, Body&& body) -> std::decay_t<decltype(body())>;

// Runs a body that gives no result: true when it ran to its end, false when it
// threw anything but std::bad_alloc, which leaves as thrown.
template <typename Body>
bool FailSoftly(Body&& body);

// As FailSoftly, for a body that fills output: on every failure, out of memory
// included, output is emptied (set to a default-made value) before the fallback
// is given or std::bad_alloc leaves, so no half-filled output survives a failure.
template <typename Output, typename Fallback, typename Body>
auto FailSoftlyEmptying(Output& output, Fallback&& fallback, Body&& body) -> std::decay_t<decltype(body())>;

// The same for a body that gives no result: true when it ran to its end.
template <typename Output, typename Body>
bool FailSoftlyEmptying(Output& output, Body&& body);

// ---- implementation --------------------------------------------------------

namespace soft_failure_detail {

struct KeepOutput {
    void operator()() const {}
};

template <typename Output>
struct EmptyOutput {
    Output& output;
    void operator()() const { output = Output(); }
};

// The one pair of handlers behind every form above.
template <typename Result, typename Body, typename OnFailure>
Result Run(Result fallback, Body& body, const OnFailure& onFailure)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        onFailure();
        throw;
    } catch (...) {  // the idiom itself: every other failure becomes the fallback
        onFailure();
        return fallback;
    }
}

template <typename Body>
struct RanToItsEnd {
    Body& body;
    bool operator()() const
    {
        body();
        return true;
    }
};

}  // namespace soft_failure_detail

template <typename Fallback, typename Body>
auto FailSoftly(Fallback&& fallback, Body&& body) -> std::decay_t<decltype(body())>
{
    using Result = std::decay_t<decltype(body())>;
    return soft_failure_detail::Run<Result>(static_cast<Result>(std::forward<Fallback>(fallback)), body,
                                            soft_failure_detail::KeepOutput{});
}

template <typename Body>
bool FailSoftly(Body&& body)
{
    soft_failure_detail::RanToItsEnd<Body> ran{body};
    return soft_failure_detail::Run<bool>(false, ran, soft_failure_detail::KeepOutput{});
}

template <typename Output, typename Fallback, typename Body>
auto FailSoftlyEmptying(Output& output, Fallback&& fallback, Body&& body) -> std::decay_t<decltype(body())>
{
    using Result = std::decay_t<decltype(body())>;
    return soft_failure_detail::Run<Result>(static_cast<Result>(std::forward<Fallback>(fallback)), body,
                                            soft_failure_detail::EmptyOutput<Output>{output});
}

template <typename Output, typename Body>
bool FailSoftlyEmptying(Output& output, Body&& body)
{
    soft_failure_detail::RanToItsEnd<Body> ran{body};
    return soft_failure_detail::Run<bool>(false, ran, soft_failure_detail::EmptyOutput<Output>{output});
}
