#include "background_free.h"

#include <memory>
#include <system_error>
#include <mutex>
#include <thread>

namespace core {
namespace {

// Below this many rows freeing takes well under a millisecond.
constexpr int kRowsWorthAThread = 100000;

class Freer {
public:
    ~Freer() { wait(); }

    void free(std::unique_ptr<ProductTable> table)
    {
        const std::lock_guard lock(mutex_);
        waitLocked();
        worker_ = std::thread([table = std::move(table)]() mutable { table.reset(); });
    }

    void wait()
    {
        const std::lock_guard lock(mutex_);
        waitLocked();
    }

private:
    void waitLocked()
    {
        if (worker_.joinable())
            worker_.join();
    }

    std::mutex mutex_;
    std::thread worker_;
};

Freer& freer()
{
    static Freer instance;
    return instance;
}

}  // namespace

void freeInBackground(ProductTable&& table)
{
    auto owned = std::make_unique<ProductTable>();
    owned->swap(table);
    if (owned->storedRows() < kRowsWorthAThread)
        return;
    try {
        freer().free(std::move(owned));
    } catch (const std::system_error&) {
        // No thread to be had: the table went with the thread's function, freed here.
    }
}

}  // namespace core
