package lvtest.threads;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadRecord;
import java.util.List;
import lvtest.Churn;
import lvtest.JvmRun;

/**
 * Threads starting and ending all the time (see Churn) while reports are
 * made: every report is made and parses, for args[0] milliseconds.
 */
public final class ChurnFixture {
    private ChurnFixture() {}

    public static void main(String[] args) throws Exception {
        long millis = Long.parseLong(args[0]);
        Churn.start();
        ThreadDataProvider provider = new ThreadDataProvider();
        long end = System.nanoTime() + millis * 1_000_000L;
        int reports = 0;
        long churnSeen = 0;
        while (System.nanoTime() < end || reports < 20) {
            boolean contended = reports % 2 == 0;
            String text = provider.getThreads(contended);
            JvmRun.check(text != null, "report " + reports + " was abandoned");
            List<ThreadRecord> report =
                com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadReportParser.parse(text);
            Snapshot.only(report, "main");
            for (ThreadRecord r : report) {
                if (r.name().startsWith("lv-churn-")) churnSeen++;
                JvmRun.check(contended || r.contendedMonitor() == null, "contended unasked: " + r);
            }
            reports++;
        }
        Churn.stop();
        JvmRun.check(churnSeen > 0, "no short-lived thread ever listed");
        System.out.println("churn ok reports=" + reports + " born=" + Churn.born.get() + " listed=" + churnSeen);
    }
}
