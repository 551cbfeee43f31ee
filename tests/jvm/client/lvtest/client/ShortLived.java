package lvtest.client;

/** A program that ends by returning from main, with nothing left but daemon threads of the agent. */
public final class ShortLived {
    private ShortLived() {}

    public static void main(String[] args) throws InterruptedException {
        // Long enough for the agent's endpoint to be up and serving.
        Thread.sleep(500);
        System.out.println("short-lived done");
    }
}
