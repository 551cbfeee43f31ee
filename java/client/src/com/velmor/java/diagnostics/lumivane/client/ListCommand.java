package com.velmor.java.diagnostics.lumivane.client;

import com.sun.tools.attach.VirtualMachine;
import com.sun.tools.attach.VirtualMachineDescriptor;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.Map;
import picocli.CommandLine.Command;
import picocli.CommandLine.ParentCommand;

/** {@code lumivane list}: the local Java VMs that the attach API sees. */
@Command(name = "list", description = "list the local Java VMs (attach API)")
final class ListCommand implements Runnable {
    @ParentCommand LumivaneCommand root;

    @Override public void run() {
        long self = ProcessHandle.current().pid();
        List<VirtualMachineDescriptor> vms = new ArrayList<>(VirtualMachine.list());
        vms.removeIf(d -> d.id().equals(Long.toString(self)));
        vms.sort(Comparator.comparingLong(d -> parse(d.id())));
        Out out = root.out();
        if (out.json) {
            List<Map<String, Object>> list = new ArrayList<>();
            for (VirtualMachineDescriptor d : vms) list.add(Out.object("pid", parse(d.id()), "name", d.displayName()));
            out.json(Out.object("vms", list));
            return;
        }
        if (vms.isEmpty()) {
            out.line("no Java VM found");
            return;
        }
        Table t = new Table(">PID", "MAIN CLASS OR JAR, ARGUMENTS");
        for (VirtualMachineDescriptor d : vms) t.row(d.id(), d.displayName());
        out.lines(t.lines(""));
    }

    private static long parse(String id) {
        try {
            return Long.parseLong(id);
        } catch (NumberFormatException e) {
            return Long.MAX_VALUE;
        }
    }
}
