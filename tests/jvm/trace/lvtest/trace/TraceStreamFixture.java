package lvtest.trace;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.TraceSubscriberDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.mbean.Lumivane;
import com.velmor.java.diagnostics.lumivane.agent.wire.TraceStreamReader;

/** The trace stream natives on a VM without trace subscription. */
public final class TraceStreamFixture {
    private TraceStreamFixture() {}

    public static void main(String[] args) {
        if (args.length > 0 && args[0].equals("load")) System.load(System.getProperty("lv.lib"));
        TraceSubscriberDataProvider p = new TraceSubscriberDataProvider();
        System.out.println("available=" + Lumivane.isTraceSubscriberAvailable());
        System.out.println("start=" + p.startTraceSubscriber(1 << 20, 4096));
        p.flushTraceBuffers();
        System.out.println("metadata=" + p.getTraceMetadata());
        byte[] drained = p.getTraceBuffers(1 << 20);
        System.out.println("drain=" + (drained == null ? "null" : drained.length + " bytes, "
                                       + TraceStreamReader.parse(drained).size() + " records"));
    }
}
