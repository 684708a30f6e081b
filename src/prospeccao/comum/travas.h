// Lock contracts the compiler checks. clang's thread-safety analysis
// (-Wthread-safety, on in the clang builds) proves that a member marked
// GUARDED_BY(t) is touched only with `t` held and that a function marked
// REQUIRES(t) is called only so; under g++ the marks are empty.
//
// `Trava` is a std::mutex the analysis knows; `Guarda` holds one for a scope
// (like std::unique_lock: it can let go and take it again, and wait on a
// condition variable). Waiting lets the mutex go inside the wait only, so the
// guarded state is read again after every wake: write the condition as a
// loop around `esperar`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define QUORVI_TS(x) __attribute__((x))
#else
#define QUORVI_TS(x)
#endif

#define CAPABILITY(x) QUORVI_TS(capability(x))
#define SCOPED_CAPABILITY QUORVI_TS(scoped_lockable)
#define GUARDED_BY(x) QUORVI_TS(guarded_by(x))
#define PT_GUARDED_BY(x) QUORVI_TS(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QUORVI_TS(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QUORVI_TS(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QUORVI_TS(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUORVI_TS(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUORVI_TS(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QUORVI_TS(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QUORVI_TS(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) QUORVI_TS(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QUORVI_TS(no_thread_safety_analysis)

namespace prospeccao {

class CAPABILITY("mutex") Trava {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  friend class Guarda;
  std::mutex m_;
};

class SCOPED_CAPABILITY Guarda {
 public:
  explicit Guarda(Trava& t) ACQUIRE(t) : l_(t.m_) {}
  ~Guarda() RELEASE() {}
  Guarda(const Guarda&) = delete;
  Guarda& operator=(const Guarda&) = delete;

  // Lets the mutex go for a stretch that must not hold it, and takes it back.
  void soltar() RELEASE() { l_.unlock(); }
  void tomar() ACQUIRE() { l_.lock(); }

  // One wait on `cv` (it may also wake for nothing); held again on return.
  void esperar(std::condition_variable& cv) { cv.wait(l_); }
  // As esperar, up to `limite`; false when the time ran out.
  template <class Relogio, class Duracao>
  bool esperar_ate(std::condition_variable& cv,
                   const std::chrono::time_point<Relogio, Duracao>& limite) {
    return cv.wait_until(l_, limite) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> l_;
};

}  // namespace prospeccao
