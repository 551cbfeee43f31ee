package lvtest.client;

import java.io.IOException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.TreeSet;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import lvtest.JvmRun;

/** What a process holds, as the system shows it: its threads (by jcmd), its sockets (by /proc). */
final class Proc {
    private Proc() {}

    /**
     * Names of the Java threads as the JDK's own jcmd Thread.print lists them,
     * without the VM's compiler threads, which it starts and ends as it needs
     * (the VM's GC and other internal threads are no Java threads and are not
     * listed with a thread number).
     */
    static Set<String> threadNames(long pid) {
        String jcmd = Path.of(JvmRun.java()).resolveSibling("jcmd").toString();
        JvmRun.Result r = JvmRun.exec(List.of(jcmd, Long.toString(pid), "Thread.print"), 60);
        r.assertExit(0);
        Set<String> names = new TreeSet<>();
        Matcher m = Pattern.compile("(?m)^\"(.*)\" #\\d+ ").matcher(r.out);
        while (m.find()) {
            if (!m.group(1).matches("C[12] CompilerThread\\d+")) names.add(m.group(1));
        }
        r.check(names.contains("main"), "no main thread in the listing");
        return names;
    }

    /** Socket inodes among the process's open files. */
    static Set<String> socketInodes(long pid) throws IOException {
        Set<String> inodes = new TreeSet<>();
        try (DirectoryStream<Path> fds = Files.newDirectoryStream(Path.of("/proc", Long.toString(pid), "fd"))) {
            for (Path fd : fds) {
                try {
                    String target = Files.readSymbolicLink(fd).toString();
                    if (target.startsWith("socket:[")) inodes.add(target.substring(8, target.length() - 1));
                } catch (IOException e) {
                    // closed meanwhile
                }
            }
        }
        return inodes;
    }

    /** The process's TCP sockets in state LISTEN (from /proc/PID/net/tcp and tcp6), as "address:port" in hex. */
    static List<String> tcpListeners(long pid) throws IOException {
        Set<String> mine = socketInodes(pid);
        List<String> out = new ArrayList<>();
        for (String f : new String[] {"tcp", "tcp6"}) {
            Path p = Path.of("/proc", Long.toString(pid), "net", f);
            if (!Files.exists(p)) continue;
            List<String> lines = Files.readAllLines(p);
            for (String l : lines.subList(1, lines.size())) {
                String[] c = l.trim().split("\\s+");
                if (c.length > 9 && c[3].equals("0A") && mine.contains(c[9])) out.add(f + " " + c[1]);
            }
        }
        return out;
    }

    /** Paths of the Unix-domain sockets the process listens on (from /proc/PID/net/unix). */
    static Set<String> unixListeners(long pid) throws IOException {
        Set<String> mine = socketInodes(pid);
        Set<String> out = new TreeSet<>();
        List<String> lines = Files.readAllLines(Path.of("/proc", Long.toString(pid), "net", "unix"));
        for (String l : lines.subList(1, lines.size())) {
            String[] c = l.trim().split("\\s+");
            // Num RefCount Protocol Flags Type St Inode Path; flag 00010000 is a listening socket.
            if (c.length > 7 && mine.contains(c[6]) && (Integer.parseInt(c[3], 16) & 0x10000) != 0) out.add(c[7]);
        }
        return out;
    }
}
