#pragma once
// A flag that threads can set, clear and wait on with a time limit.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tpv {

class Evento {
public:
    void set() {
        {
            std::lock_guard g(m_);
            activo_ = true;
        }
        cv_.notify_all();
    }
    void clear() {
        std::lock_guard g(m_);
        activo_ = false;
    }
    bool is_set() const {
        std::lock_guard g(m_);
        return activo_;
    }
    // True when the flag is set, at once or before the time runs out.
    bool wait(std::chrono::milliseconds limite) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, limite, [this] { return activo_; });
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool activo_ = false;
};

}  // namespace tpv
