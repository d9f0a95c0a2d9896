#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace testing_support {

namespace detail {

template <class T>
boost::asio::awaitable<void> StoreOutcome(boost::asio::awaitable<T> task, std::optional<T>& outcome) {
  outcome.emplace(co_await std::move(task));
}

}  // namespace detail

// Runs task on context until it has finished, with whatever else the context has to do, and returns
// its outcome; an exception that escapes the task is thrown here.
template <class T>
T RunCoroutine(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  std::optional<T> outcome;
  boost::asio::co_spawn(context, detail::StoreOutcome(std::move(task), outcome), [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  });
  context.restart();
  context.run();
  return std::move(*outcome);
}

// The same on a fresh io_context of its own.
template <class T>
T RunCoroutine(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  return RunCoroutine(context, std::move(task));
}

}  // namespace testing_support
