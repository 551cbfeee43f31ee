// Scripted com.velmor.GetMemoryCategories: answers the count query with the
// number of categories and fills the agent's array with 64-byte records.
#include "fake_process.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>

#include "fakevm.h"

namespace fakevm {
namespace {

// The script and the calls seen, reset by assignment on install.
struct MemoryCategoriesData {
    // The data read hands out pointers into these name strings, so they stay usable only until the
    // next setMemoryCategories or installMemoryCategories replaces the list.
    std::vector<FakeMemoryCategory> categories;
    // Indexed directly by call number, 1 for the count query and 2 for the data read, so slot 0
    // only pads the array.
    jvmtiError errors[3] = {JVMTI_ERROR_NONE, JVMTI_ERROR_NONE, JVMTI_ERROR_NONE};
    jint writeLimit = -1;
    jint secondTotal = -1;
    jint writtenClaim = -1;
    std::function<void()> afterCountQuery;
    std::vector<MemoryCategoriesCall> calls;
};

struct State {
    std::mutex lock;
    MemoryCategoriesData data;
};

State &state() {
    static State s;
    return s;
}

struct Record {
    // With 8-byte pointers the members add up to 8 + 32 + 24 = 64 bytes, the step linkTo() counts
    // in. A target with smaller pointers fails the assertion below rather than handing out shifted
    // records.
    const char *name;
    jlong counters[4];
    uintptr_t links[3];
};
static_assert(sizeof(Record) == 64, "record layout");

jvmtiError JNICALL getMemoryCategories(jvmtiEnv *, jint version, jint capacity, void *buffer, jint *written,
                                       jint *total) {
    State &s = state();
    std::unique_lock<std::mutex> guard(s.lock);
    // Logged before any check, so refused calls and forced errors show up in
    // memoryCategoriesCalls() too.
    s.data.calls.push_back({version, capacity, buffer != nullptr, written != nullptr, total != nullptr});
    int kind = buffer == nullptr ? 1 : 2;
    // A forced error wins over the version and pointer checks and leaves the output arguments
    // untouched.
    if (s.data.errors[kind] != JVMTI_ERROR_NONE) return s.data.errors[kind];
    if (version != 1) return JVMTI_ERROR_UNSUPPORTED_VERSION;
    if (total == nullptr) return JVMTI_ERROR_NULL_POINTER;
    jint count = static_cast<jint>(s.data.categories.size());
    if (buffer == nullptr) {
        *total = count;
        // The hook is copied and the lock released before it runs, because the mutex is not
        // recursive: a hook calling setMemoryCategories() would otherwise deadlock. A list changed
        // there is what the following data read sees.
        std::function<void()> after = s.data.afterCountQuery;
        guard.unlock();
        if (after) after();
        return JVMTI_ERROR_NONE;
    }
    if (written == nullptr || capacity < 0) return JVMTI_ERROR_ILLEGAL_ARGUMENT;
    // The smallest of category count, capacity and a non-negative write limit wins. With 3
    // categories, capacity 2 and no limit, 2 records are written, and unless overridden written is
    // 2 while total is 3.
    jint n = count < capacity ? count : capacity;
    if (s.data.writeLimit >= 0 && s.data.writeLimit < n) n = s.data.writeLimit;
    Record *records = static_cast<Record *>(buffer);
    uintptr_t start = reinterpret_cast<uintptr_t>(buffer);
    for (jint i = 0; i < n; i++) {
        const FakeMemoryCategory &c = s.data.categories[i];
        records[i].name = c.nullName ? nullptr : c.name.c_str();
        memcpy(records[i].counters, c.counters, sizeof c.counters);
        // Offsets are added in unsigned arithmetic, so a negative one wraps to an address before
        // the array: -8 gives start - 8, and linkTo(1) gives start + 64.
        for (int j = 0; j < 3; j++)
            records[i].links[j] = c.links[j] == kNullLink ? 0 : start + static_cast<uintptr_t>(c.links[j]);
    }
    *written = s.data.writtenClaim >= 0 ? s.data.writtenClaim : n;
    *total = s.data.secondTotal >= 0 ? s.data.secondTotal : count;
    return JVMTI_ERROR_NONE;
}

}  // namespace

void installMemoryCategories() {
    State &s = state();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.data = MemoryCategoriesData{};
    }
    offerExtension("com.velmor.GetMemoryCategories", reinterpret_cast<jvmtiExtensionFunction>(&getMemoryCategories), 6);
}

void setMemoryCategories(const std::vector<FakeMemoryCategory> &categories) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().data.categories = categories;
}

void setMemoryCategoriesError(int call, jvmtiError err) {
    std::lock_guard<std::mutex> guard(state().lock);
    // Call numbers other than 1 and 2 are ignored, which keeps the index inside the array.
    if (call >= 1 && call <= 2) state().data.errors[call] = err;
}

void setMemoryCategoriesWriteLimit(jint records) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().data.writeLimit = records;
}

void setMemoryCategoriesSecondTotal(jint total) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().data.secondTotal = total;
}

void setMemoryCategoriesWrittenClaim(jint written) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().data.writtenClaim = written;
}

void setAfterCountQuery(const std::function<void()> &hook) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().data.afterCountQuery = hook;
}

std::vector<MemoryCategoriesCall> memoryCategoriesCalls() {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().data.calls;
}

lvGetMemoryCategoriesFn memoryCategoriesFunction() { return &getMemoryCategories; }

}  // namespace fakevm
