package lvtest.agent;

import java.lang.management.ManagementFactory;
import javax.management.ObjectName;

/** Says whether the agent's MXBean is registered in this VM, and ends with exit code 7. */
public final class MXBeanApp {
    private MXBeanApp() {}

    public static void main(String[] args) throws Exception {
        boolean up = ManagementFactory.getPlatformMBeanServer().isRegistered(new ObjectName("com.velmor.lumivane:type=Lumivane"));
        System.out.println(up ? "mxbean registered" : "no mxbean");
        System.exit(7);
    }
}
