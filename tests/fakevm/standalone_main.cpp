// The stand-in VM on its own, as any agent would meet it: every fake
// installed, the extensions found only through GetExtensionFunctions, and
// every block of the list given back. The program links the whole stand-in
// and nothing of the agent; it exits 0 when the VM lists each extension its
// fakes offer exactly once, under an identifier of the extension interface.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "agent/vm_extensions.h"
#include "fake_agent.h"
#include "fake_heap.h"
#include "fake_locks.h"
#include "fake_process.h"
#include "fake_threads.h"
#include "fake_trace.h"
#include "fakevm.h"

int main() {
    const std::set<std::string> interfaceIds = {
        LV_EXT_SET_VM_RASK,
        LV_EXT_SET_VM_RASK_DUMP,
        LV_EXT_SET_VM_TRACE,
        LV_EXT_REGISTER_TRACE_SUBSCRIBER,
        LV_EXT_DEREGISTER_TRACE_SUBSCRIBER,
        LV_EXT_GET_TRACE_METADATA,
        LV_EXT_GET_METHOD_AND_CLASS_NAMES,
        LV_EXT_FLUSH_TRACE_DATA,
        LV_EXT_SET_VM_DUMP,
        LV_EXT_QUERY_VM_DUMP,
        LV_EXT_RESET_VM_DUMP,
        LV_EXT_GET_Z7METHOD,
        LV_EXT_GET_MEMORY_CATEGORIES,
        LV_EXT_REGISTER_VERBOSE_GC_SUBSCRIBER,
        LV_EXT_DEREGISTER_VERBOSE_GC_SUBSCRIBER,
    };
    fakevm::reset();
    fakevm::agent::install();
    fakevm::agent::offerExtensions({2});  // SetVmTrace
    fakevm::trace::install();
    fakevm::installHeap();
    fakevm::installLockMonitor();
    fakevm::installMemoryCategories();
    fakevm::installThreads();
    fakevm::installVmDump();

    jvmtiEnv *jvmti = fakevm::jvmti();
    jint count = 0;
    jvmtiExtensionFunctionInfo *list = nullptr;
    if (jvmti->GetExtensionFunctions(&count, &list) != JVMTI_ERROR_NONE) {
        fprintf(stderr, "GetExtensionFunctions failed\n");
        return 1;
    }
    std::set<std::string> listed;
    int status = 0;
    for (jint i = 0; i < count; i++) {
        jvmtiExtensionFunctionInfo &e = list[i];
        std::string id = e.id != nullptr ? e.id : "";
        if (interfaceIds.count(id) == 0 || !listed.insert(id).second || e.func == nullptr) {
            fprintf(stderr, "unexpected entry %s\n", id.c_str());
            status = 1;
        }
        for (jint p = 0; e.params != nullptr && p < e.param_count; p++)
            jvmti->Deallocate(reinterpret_cast<unsigned char *>(e.params[p].name));
        jvmti->Deallocate(reinterpret_cast<unsigned char *>(e.id));
        jvmti->Deallocate(reinterpret_cast<unsigned char *>(e.short_description));
        jvmti->Deallocate(reinterpret_cast<unsigned char *>(e.params));
        jvmti->Deallocate(reinterpret_cast<unsigned char *>(e.errors));
    }
    jvmti->Deallocate(reinterpret_cast<unsigned char *>(list));
    // The fakes offer all but the deregistration of the trace subscriber.
    if (listed.size() != interfaceIds.size() - 1 || listed.count(LV_EXT_DEREGISTER_TRACE_SUBSCRIBER) != 0) {
        fprintf(stderr, "%zu extensions listed\n", listed.size());
        status = 1;
    }
    if (fakevm::outstandingBlocks() != 0) {
        fprintf(stderr, "%ld blocks outstanding\n", fakevm::outstandingBlocks());
        status = 1;
    }
    if (status == 0) printf("stand-in VM lists %zu extensions\n", listed.size());
    return status;
}
