#pragma once
// A descriptor that any thread can make readable, to end a `poll` of another
// thread at once. Once signalled it stays readable for the object's life.

namespace talmera {

class WakePipe {
public:
    WakePipe();
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    // Safe from any thread, also while another thread polls `fd()`.
    void signal() noexcept;

    // The end to poll for reading; -1 when no pipe could be made (then
    // `signal` has no effect and waits end only by their own time-out).
    int fd() const { return readEnd_; }

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

}  // namespace talmera
