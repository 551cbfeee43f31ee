package com.velmor.java.diagnostics.lumivane.client.commands;

import com.velmor.java.diagnostics.lumivane.client.attach.Target;
import com.velmor.java.diagnostics.lumivane.client.cli.Action;
import com.velmor.java.diagnostics.lumivane.client.cli.CommandDefinition;
import com.velmor.java.diagnostics.lumivane.client.cli.Values;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerFiles;
import com.velmor.java.diagnostics.lumivane.client.containers.ContainerView;
import com.velmor.java.diagnostics.lumivane.client.output.Out;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;

/**
 * {@code lumivane PID clean}: removes the copies of the agent's files that
 * lumivane made in the VM's container (every build's directory, in /tmp or
 * the --tmp folder), and nothing else. Needs no attach.
 */
public final class CleanCommand implements Action<Invocation> {
    public static CommandDefinition<Invocation> definition() {
        return CommandDefinition.of("clean", new CleanCommand(),
                              "remove the copies of the agent's files that lumivane made in the VM's container");
    }

    @Override public void run(Invocation root, Values v) {
        long pid = Target.parsePid(root.pid);
        String tmp = root.tmp();
        ContainerView view = ContainerView.of(pid);
        Out out = root.out();
        if (!view.inContainer()) {
            if (out.json) out.json(Out.object("pid", pid, "container", false, "removed", List.of(), "kept", List.of()));
            else out.line("VM " + pid + " is not in a container: lumivane copies nothing for it");
            return;
        }
        ContainerFiles.Cleaned c = ContainerFiles.clean(view, tmp, ContainerView.self().uid);
        String folder = tmp == null ? ContainerFiles.DEFAULT_TMP : tmp;
        if (out.json) {
            List<String> removed = new ArrayList<>();
            List<Map<String, Object>> kept = new ArrayList<>();
            c.outcomes.forEach((dir, why) -> {
                if (why == null) removed.add(dir);
                else kept.add(Out.object("directory", dir, "reason", why));
            });
            out.json(Out.object("pid", pid, "container", true, "folder", folder, "removed", removed, "kept", kept));
            return;
        }
        if (c.outcomes.isEmpty()) {
            out.line("no copies of lumivane's files in " + folder + " in the container of VM " + pid);
            return;
        }
        c.outcomes.forEach((dir, why) -> out.line(why == null ? "removed " + dir + " (in the container of VM " + pid + ")"
                                                              : "left " + dir + " alone: " + why));
    }
}
