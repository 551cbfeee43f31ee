package lvtest.threads;

import com.velmor.java.diagnostics.lumivane.agent.mbean.Heap;
import com.velmor.java.diagnostics.lumivane.agent.mbean.Threads;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.classhistogram.ClassHistogramProvider;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadDataProvider;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.function.IntPredicate;
import lvtest.Churn;
import lvtest.JvmRun;

/**
 * One call of the agent repeated under churn (see Churn) for args[0]
 * milliseconds, named by args[1]: the library's calls that enter HotSpot's
 * escape barrier, and the agent's automatic sources that must not. A clean
 * run prints "barrier churn ok"; the crashes and hangs it can provoke are
 * what tools/escape-barrier-runs counts.
 */
public final class BarrierChurnFixture {
    private BarrierChurnFixture() {}

    public static void main(String[] args) throws Exception {
        long millis = Long.parseLong(args[0]);
        List<String> notices = new ArrayList<>();
        Map<String, IntPredicate> calls = Map.of(
            // GetOwnedMonitorInfo per thread: enters the barrier.
            "threads-native", n -> new ThreadDataProvider().getThreads(n % 2 == 0) != null,
            // IterateOverHeap: enters the barrier for every thread at once.
            "heap-walk", n -> ClassHistogramProvider.getClassHistogram() != null,
            // The agent's automatic thread source.
            "threads-auto", automaticThreads(notices),
            // The agent's automatic histogram source, every object (no collection).
            "heap-auto", n -> Heap.ofLibrary().histogram(null, false, 0).isOk());
        IntPredicate call = calls.get(args[1]);
        JvmRun.check(call != null, "no call " + args[1] + "; " + calls.keySet());
        Churn.start();
        long end = System.nanoTime() + millis * 1_000_000L;
        int n = 0;
        while (System.nanoTime() < end || n < 3) {
            JvmRun.check(call.test(n), args[1] + " call " + n + " failed");
            n++;
        }
        Churn.stop();
        JvmRun.check(notices.isEmpty(), "notices: " + notices);
        System.out.println("barrier churn ok call=" + args[1] + " calls=" + n + " born=" + Churn.born.get());
    }

    private static IntPredicate automaticThreads(List<String> notices) {
        return new IntPredicate() {
            private Threads threads;

            @Override public boolean test(int n) {
                if (threads == null) threads = Threads.ofLibrary(notices::add);
                return threads.report(Threads.Mode.AUTO, n % 2 == 0).isOk();
            }
        };
    }
}
