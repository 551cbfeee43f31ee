package lvtest.client;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.lang.annotation.Documented;
import java.lang.annotation.ElementType;
import java.lang.annotation.Retention;
import java.lang.annotation.RetentionPolicy;
import java.lang.annotation.Target;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.atomic.AtomicLong;
import javax.management.DescriptorKey;
import javax.management.MBeanServer;
import javax.management.ObjectName;

/**
 * An application's own MBeans: lvtest:type=Orders,shop="north" with a
 * counter (descriptor metricType=counter), a gauge, a boolean and a string,
 * and CROWD beans lvtest:type=Crowd,id=N of two gauges each. "orders N" adds
 * N orders; "quit" ends.
 */
public final class BeansApp {
    static final int CROWD = 10_000;

    @Documented
    @Retention(RetentionPolicy.RUNTIME)
    @Target(ElementType.METHOD)
    public @interface MetricType {
        @DescriptorKey("metricType")
        String value();
    }

    public interface OrdersMXBean {
        @MetricType("counter")
        long getOrdersPlaced();

        int getOpenCarts();

        boolean isAccepting();

        String getManager();
    }

    public static final class Orders implements OrdersMXBean {
        final AtomicLong placed = new AtomicLong(41);

        @Override public long getOrdersPlaced() { return placed.get(); }

        @Override public int getOpenCarts() { return 3; }

        @Override public boolean isAccepting() { return true; }

        @Override public String getManager() { return "Ada"; }
    }

    public interface CrowdMXBean {
        int getSize();

        long getWeight();
    }

    public static final class Crowd implements CrowdMXBean {
        @Override public int getSize() { return 1; }

        @Override public long getWeight() { return 2; }
    }

    public static void main(String[] args) throws Exception {
        MBeanServer server = ManagementFactory.getPlatformMBeanServer();
        Orders orders = new Orders();
        server.registerMBean(orders, new ObjectName("lvtest:type=Orders,shop=\"north\""));
        for (int i = 0; i < CROWD; i++) server.registerMBean(new Crowd(), new ObjectName("lvtest:type=Crowd,id=" + i));
        System.out.println("ready pid=" + ProcessHandle.current().pid());
        System.out.flush();
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        for (String l; (l = in.readLine()) != null;) {
            if (l.equals("quit")) break;
            if (l.startsWith("orders ")) {
                orders.placed.addAndGet(Long.parseLong(l.substring(7).trim()));
                System.out.println("placed " + orders.placed.get());
                System.out.flush();
            }
        }
    }
}
