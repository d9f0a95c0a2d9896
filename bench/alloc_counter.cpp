// An allocation counter to preload into a program (LD_PRELOAD=liballoc_counter.so): counts calls of the
// malloc family and of operator new, and writes the counts as one line on SIGUSR2 and at exit, to the
// file named by ALLOC_COUNTER_OUT (appended) or else to standard error:
//   alloc_counter malloc=N calloc=N realloc=N aligned=N new=N total=N
// The allocations go to glibc's own __libc_* functions, so that no lookup of the next definition (which
// itself allocates) is needed. operator new allocates through those functions too and is counted only as
// new. Counts are process-wide; callers take the difference of two lines.
#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

enum Kind : std::size_t { Malloc, Calloc, Realloc, Aligned, New, KindCount };
constexpr const char* KindNames[KindCount] = {"malloc", "calloc", "realloc", "aligned", "new"};

std::atomic<std::uint64_t> counts[KindCount];

void Count(Kind kind) { counts[kind].fetch_add(1, std::memory_order_relaxed); }

// Only async-signal-safe calls from here on: the line is formatted by hand and written with write(2).
char* Append(char* out, const char* text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

char* Append(char* out, std::uint64_t value) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n != 0) *out++ = digits[--n];
  return out;
}

void WriteCounts() {
  char line[256];
  char* out = Append(line, "alloc_counter");
  std::uint64_t total = 0;
  for (std::size_t kind = 0; kind < KindCount; ++kind) {
    const std::uint64_t value = counts[kind].load(std::memory_order_relaxed);
    total += value;
    out = Append(Append(Append(Append(out, " "), KindNames[kind]), "="), value);
  }
  out = Append(Append(Append(out, " total="), total), "\n");
  const char* path = getenv("ALLOC_COUNTER_OUT");
  const int fd = path != nullptr ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : STDERR_FILENO;
  if (fd < 0) return;
  [[maybe_unused]] const auto written = write(fd, line, static_cast<std::size_t>(out - line));
  if (fd != STDERR_FILENO) close(fd);
}

void OnSignal(int) {
  const int saved = errno;
  WriteCounts();
  errno = saved;
}

__attribute__((constructor)) void Install() {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR2, &action, nullptr);
}

// Runs also when the program ends with exit(); not after _exit() or a fatal signal.
__attribute__((destructor)) void Report() { WriteCounts(); }

void* AlignedAllocation(std::size_t alignment, std::size_t size) {
  Count(Aligned);
  return __libc_memalign(alignment, size);
}

void* AllocateNew(std::size_t size, std::size_t alignment = 0) {
  Count(New);
  if (size == 0) size = 1;
  return alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size) : __libc_malloc(size);
}

void* AllocateNewOrThrow(std::size_t size, std::size_t alignment = 0) {
  void* pointer = AllocateNew(size, alignment);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  Count(Malloc);
  return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size) {
  Count(Calloc);
  return __libc_calloc(n, size);
}

void* realloc(void* pointer, std::size_t size) {
  Count(Realloc);
  return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size) { return AlignedAllocation(alignment, size); }
void* aligned_alloc(std::size_t alignment, std::size_t size) { return AlignedAllocation(alignment, size); }
void* valloc(std::size_t size) { return AlignedAllocation(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* pointer = AlignedAllocation(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

}  // extern "C"

void* operator new(std::size_t size) { return AllocateNewOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateNewOrThrow(size); }
void* operator new(std::size_t size, std::align_val_t a) {
  return AllocateNewOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return AllocateNewOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateNew(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateNew(size); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateNew(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateNew(size, static_cast<std::size_t>(a));
}
