package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.cli.CliException;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerVms;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import com.velmor.java.diagnostics.lumivane.client.output.Table;
import com.sun.tools.attach.VirtualMachine;
import com.sun.tools.attach.VirtualMachineDescriptor;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Map;

/** {@code lumivane list}: the local Java VMs that the attach API sees, and those in containers. */
public final class ListCommand implements Action<Invocation> {
    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("list", new ListCommand(),
                              "list the local Java VMs (attach API), and those in containers with their pid inside").standalone()
            .refuses("--agent-options", "--tmp");
    }

    @Override public void run(Invocation root, Values values) {
        long self = ProcessHandle.current().pid();
        List<ContainerVms.Vm> vms = new ArrayList<>();
        for (VirtualMachineDescriptor d : VirtualMachine.list()) {
            long pid = parse(d.id());
            if (pid != self) vms.add(new ContainerVms.Vm(pid, -1, d.displayName()));
        }
        for (ContainerVms.Vm c : ContainerVms.list()) {
            // A container sharing our /tmp shows in the attach API's list too, under its own pid.
            vms.removeIf(v -> v.pid == c.pid || (v.namespacePid < 0 && v.pid == c.namespacePid && !isHostJvm(v.pid)));
            vms.add(c);
        }
        vms.sort(Comparator.comparingLong(v -> v.pid));
        Out out = root.out();
        if (out.json) {
            List<Map<String, Object>> list = new ArrayList<>();
            for (ContainerVms.Vm v : vms) {
                list.add(Out.object("pid", v.pid, "name", v.displayName, "container", v.namespacePid >= 0,
                                    "namespacePid", v.namespacePid >= 0 ? v.namespacePid : v.pid));
            }
            out.json(Out.object("vms", list));
            return;
        }
        if (vms.isEmpty()) {
            out.line("no Java VM found");
            return;
        }
        Table t = new Table(">PID", "MAIN CLASS OR JAR, ARGUMENTS");
        for (ContainerVms.Vm v : vms) {
            t.row(v.pid, v.displayName + (v.namespacePid >= 0 ? "  (in a container, pid " + v.namespacePid + " there)" : ""));
        }
        out.lines(t.lines(""));
    }

    /** A pid of ours that is a Java VM (and not only a number that a container's VM has inside). */
    private static boolean isHostJvm(long pid) {
        try {
            ContainerView v = ContainerView.of(pid);
            return !v.inContainer() && Target.isJavaVm(java.nio.file.Path.of("/proc", Long.toString(pid)));
        } catch (CliException e) {
            return false;
        }
    }

    private static long parse(String id) {
        try {
            return Long.parseLong(id);
        } catch (NumberFormatException e) {
            return Long.MAX_VALUE;
        }
    }
}
