package lvtest.threads;

import com.velmor.java.diagnostics.lumivane.agent.VmDump;

/** A VM without the dump extensions: the agent declines every call. */
public final class VmDumpFixture {
    private VmDumpFixture() {}

    public static void main(String[] args) {
        int set = VmDump.setVmDump("system:events=user");
        String query = VmDump.queryVmDump();
        int reset = VmDump.resetVmDump();
        System.out.println("vmdump set=" + set + " query=" + query + " reset=" + reset);
    }
}
