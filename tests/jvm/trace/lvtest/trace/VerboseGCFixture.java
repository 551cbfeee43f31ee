package lvtest.trace;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.TraceDataProvider;
import java.io.File;

/** The verbose GC natives on a VM without verbose GC subscription. */
public final class VerboseGCFixture {
    private VerboseGCFixture() {}

    public static void main(String[] args) {
        TraceDataProvider p = new TraceDataProvider();
        File file = new File(args[0]);
        System.out.println("available=" + p.isVerboseGCSubscribtionAvailable());
        System.out.println("register=" + p.registerVerboseGCSubscriber(file.getPath()));
        System.out.println("registerNull=" + p.registerVerboseGCSubscriber(null));
        System.out.println("deregister=" + p.deregisterVerboseGCSubscriber());
        System.out.println("fileCreated=" + file.exists());
    }
}
