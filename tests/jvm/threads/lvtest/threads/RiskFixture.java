package lvtest.threads;

import com.velmor.java.diagnostics.lumivane.agent.mbean.Threads;
import java.util.ArrayList;
import java.util.List;
import lvtest.JvmRun;

/** Prints the source the automatic mode picks in this VM and whether a risk was found. */
public final class RiskFixture {
    private RiskFixture() {}

    public static void main(String[] args) {
        List<String> notices = new ArrayList<>();
        Threads t = Threads.ofLibrary(notices::add);
        JvmRun.check(t.report(Threads.Mode.AUTO, true).isOk(), "no listing");
        JvmRun.check(notices.isEmpty(), "notices: " + notices);
        System.out.println("risk source=" + t.nextSource(Threads.Mode.AUTO) + " known=" + (t.nativeRisk() != null));
    }
}
