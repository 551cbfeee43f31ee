package lvtest.agent;

/** Application that reports its pid and ends normally. */
public final class PidApp {
    private PidApp() {}

    public static void main(String[] args) {
        System.out.println("app pid=" + ProcessHandle.current().pid());
        System.gc();
        System.out.println("app done");
    }
}
