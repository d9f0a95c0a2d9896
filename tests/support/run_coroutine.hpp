#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace testing_support {

// Runs a coroutine on the context until it has finished and returns its result; what else the
// context holds runs meanwhile. An exception it throws is thrown here.
template <class T>
T RunCoroutine(boost::asio::io_context& context, boost::asio::awaitable<T> task) {
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    bool done = false;
    boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr e) {
      failure = e;
      done = true;
    });
    context.restart();
    while (!done && context.run_one() > 0) {
    }
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    boost::asio::co_spawn(context, std::move(task), [&](std::exception_ptr e, T value) {
      failure = e;
      if (!e) result.emplace(std::move(value));
    });
    context.restart();
    while (!result && !failure && context.run_one() > 0) {
    }
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

// The same on a context of its own.
template <class T>
T RunCoroutine(boost::asio::awaitable<T> task) {
  boost::asio::io_context context;
  return RunCoroutine(context, std::move(task));
}

}  // namespace testing_support
