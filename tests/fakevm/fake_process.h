// Stand-in VM for the process subsystem: the extension
// com.velmor.GetMemoryCategories over scripted categories.
#ifndef LUMIVANE_FAKE_PROCESS_H
#define LUMIVANE_FAKE_PROCESS_H

#include <jni.h>
#include <jvmti.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "agent/vm_extensions.h"

namespace fakevm {

// A link is a byte offset from the start of the agent's array, so tests can
// point at a record (linkTo), nowhere (kNullLink), outside the array or into
// the middle of a record.
const long kNullLink = LONG_MIN;
inline long linkTo(int index) { return index * 64L; }

struct FakeMemoryCategory {
    std::string name;
    bool nullName = false;  // write a null name address
    jlong counters[4] = {0, 0, 0, 0};
    long links[3] = {kNullLink, kNullLink, kNullLink};
};

// One call as the agent made it.
struct MemoryCategoriesCall {
    jint version;
    jint capacity;
    bool buffer;   // a buffer was passed
    bool written;  // a written-count address was passed
    bool total;    // a total-count address was passed
};

// Clears the script and offers the extension (call after fakevm::reset()).
void installMemoryCategories();
void setMemoryCategories(const std::vector<FakeMemoryCategory> &categories);
// Forced answer of the count query (call 1, no buffer) or of the data read
// (call 2, with a buffer); 0 = normal.
void setMemoryCategoriesError(int call, jvmtiError err);
// The data read writes only this many records (negative: all that fit).
void setMemoryCategoriesWriteLimit(jint records);
// The data read reports this total (negative: the number of categories).
void setMemoryCategoriesSecondTotal(jint total);
// The data read reports this written count whatever it wrote (negative: the truth).
void setMemoryCategoriesWrittenClaim(jint written);
// Runs at the end of the count query, outside the fake's lock (e.g. what a
// VM that starts dying right then sets off); null clears.
void setAfterCountQuery(const std::function<void()> &hook);
std::vector<MemoryCategoriesCall> memoryCategoriesCalls();
// The extension with the agent's slot type.
lvGetMemoryCategoriesFn memoryCategoriesFunction();

}  // namespace fakevm

#endif
