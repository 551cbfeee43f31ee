package lvtest.threads;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.threads.ThreadDataProvider;

/** The library loaded from Java code (args[0]), after the VM has started. */
public final class LibraryLoadFixture {
    private LibraryLoadFixture() {}

    public static void main(String[] args) {
        System.load(args[0]);
        String report = new ThreadDataProvider().getThreads(true);
        System.out.println("loaded report=" + (report == null ? "null" : "text"));
    }
}
