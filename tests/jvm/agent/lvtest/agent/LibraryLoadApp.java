package lvtest.agent;

import com.velmor.java.diagnostics.lumivane.agent.mbean.LVLaunchMBean;
import com.velmor.java.diagnostics.lumivane.agent.mbean.Lumivane;

/** Loads the agent library with System.load(args[0]) and calls one of its natives. */
public final class LibraryLoadApp {
    private LibraryLoadApp() {}

    public static void main(String[] args) {
        System.load(args[0]);
        System.out.println("version=[" + Lumivane.getNativeLibraryVersion() + "]");
        System.out.println("launches=" + LVLaunchMBean.launchCount());
        System.out.println("app done");
    }
}
