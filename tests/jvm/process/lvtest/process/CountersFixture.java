package lvtest.process;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.MemoryCounterDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.memory.MemoryCounterParser;

/** On a VM without memory categories: isSupported false, the counters null. */
public final class CountersFixture {
    private CountersFixture() {}

    public static void main(String[] args) {
        boolean supported = MemoryCounterDataProvider.isSupported();
        String counters = MemoryCounterDataProvider.getMemoryCounters();
        System.out.println("supported=" + supported + " counters=" + counters);
        System.out.println("parsed=" + MemoryCounterParser.parse(counters).size());
    }
}
