package lvtest.locks;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.LockReportParser;
import com.velmor.java.diagnostics.lumivane.agent.dataproviders.ToviaDataProvider;

/**
 * On a VM without a lock monitor: start and stop answer 98 (not available),
 * the report is null, every time. With "load" the library is loaded by
 * System.load instead of -agentpath.
 */
public final class NoLockMonitorFixture {
    private NoLockMonitorFixture() {}

    public static void main(String[] args) {
        if (args.length > 0 && args[0].equals("load")) System.load(System.getProperty("lv.lib"));
        ToviaDataProvider locks = new ToviaDataProvider();
        for (int round = 0; round < 2; round++) {
            int start = locks.startTovia();
            String report = locks.reportTovia();
            int stop = locks.stopTovia();
            String after = locks.reportTovia();
            System.out.println("start=" + start + " stop=" + stop + " report=" + report + " after=" + after
                               + " parsed=" + LockReportParser.parse(report));
        }
    }
}
