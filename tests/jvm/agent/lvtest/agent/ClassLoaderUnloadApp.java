package lvtest.agent;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadDataProvider;
import java.lang.ref.WeakReference;
import java.net.URL;
import java.net.URLClassLoader;

/**
 * A class loader of its own loads the agent library (args[0]) with
 * System.load and is then collected, so the VM runs the library's
 * JNI_OnUnload. With args[1] "agent" the library is also this VM's agent
 * (-agentpath), and the thread report is asked for before, while and after;
 * every line goes to standard error, in order with the library's own.
 */
public final class ClassLoaderUnloadApp {
    private ClassLoaderUnloadApp() {}

    public static void main(String[] args) throws Exception {
        boolean agent = args[1].equals("agent");
        if (agent) report("before");
        WeakReference<ClassLoader> loader = loadInOwnLoader(args[0]);
        if (agent) report("loaded");
        for (int i = 0; i < 200 && loader.get() != null; i++) {
            System.gc();
            Thread.sleep(50);
        }
        if (loader.get() != null) throw new AssertionError("the class loader was not collected");
        // The VM unloads the loader's libraries from its cleaner thread once the loader is gone.
        for (int i = 0; i < 10; i++) {
            System.gc();
            Thread.sleep(100);
        }
        if (agent) report("unloaded");
        System.out.println("app done");
    }

    static WeakReference<ClassLoader> loadInOwnLoader(String library) throws Exception {
        URL jar = ClassLoaderUnloadApp.class.getProtectionDomain().getCodeSource().getLocation();
        try (URLClassLoader own = new URLClassLoader(new URL[] {jar}, null)) {
            Class<?> c = Class.forName("lvtest.agent.SelfLoader", true, own);
            if (c.getClassLoader() != own) throw new AssertionError("SelfLoader came from " + c.getClassLoader());
            c.getMethod("load", String.class).invoke(null, library);
            return new WeakReference<>(own);
        }
    }

    static void report(String when) {
        String r = new ThreadDataProvider().getThreads(true);
        System.err.println("app " + when + ": thread report " + (r == null ? "null" : r.contains("@#main@#") || r.startsWith("main@#")
                                                                              ? "with main" : "without main"));
        System.err.flush();
    }
}
