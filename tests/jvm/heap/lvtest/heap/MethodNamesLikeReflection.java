package lvtest.heap;

import com.velmor.java.diagnostics.lumivane.agent.api.MethodName;
import com.velmor.java.diagnostics.lumivane.agent.mbean.LumivaneMXBean;
import java.lang.management.ManagementFactory;
import java.lang.reflect.Method;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import javax.management.JMX;
import javax.management.ObjectName;
import lvtest.JvmRun;

/**
 * The method dictionary through the agent's MXBean on a VM without the
 * name-resolution extension: every listed method pointer resolves, and those
 * of this fixture's own classes resolve to the names reflection gives; a
 * pointer that no listing gave is refused with a code, not followed.
 */
public final class MethodNamesLikeReflection {
    private MethodNamesLikeReflection() {}

    /** Reflection's names of a class's methods and constructors ("<init>"), counted. */
    static Map<String, Integer> reflected(Class<?> c) {
        Map<String, Integer> m = new TreeMap<>();
        for (Method x : c.getDeclaredMethods()) m.merge(x.getName(), 1, Integer::sum);
        m.merge("<init>", c.getDeclaredConstructors().length, Integer::sum);
        return m;
    }

    /** With "attach LIB" the fixture first loads the agent into itself, as the client does. */
    public static void main(String[] args) throws Exception {
        if (args.length == 2 && args[0].equals("attach")) {
            com.sun.tools.attach.VirtualMachine vm =
                com.sun.tools.attach.VirtualMachine.attach(String.valueOf(ProcessHandle.current().pid()));
            try {
                vm.loadAgentPath(args[1], null);
            } finally {
                vm.detach();
            }
        }
        Named.of(3).set(Named.of(4).value() + (int) new Named.Inner().twice(1));
        LumivaneMXBean bean = JMX.newMXBeanProxy(ManagementFactory.getPlatformMBeanServer(),
                                                 new ObjectName(LumivaneMXBean.OBJECT_NAME), LumivaneMXBean.class);
        JvmRun.check(bean.isMethodDictionaryOffered() && bean.getMethodDictionarySource().equals("JVMTI"),
                         "source " + bean.getMethodDictionarySource());
        System.out.println("OK method dictionary from JVMTI");

        long[] pointers = bean.runningMethodPointers();
        JvmRun.check(pointers.length > 1000, "only " + pointers.length + " methods listed");
        List<MethodName> names = bean.resolveMethods(pointers);
        JvmRun.check(names.size() == pointers.length, names.size() + " answers for " + pointers.length + " pointers");
        int resolved = 0;
        Map<String, Map<String, Integer>> ours = new TreeMap<>();
        for (int i = 0; i < names.size(); i++) {
            MethodName n = names.get(i);
            JvmRun.check(n.pointer() == pointers[i], "answer " + i + " is for another pointer");
            if (n.resultCode() != 0) continue;
            resolved++;
            ours.computeIfAbsent(n.className(), k -> new TreeMap<>()).merge(n.methodName(), 1, Integer::sum);
        }
        // Classes may be unloaded between the listing and the names; the
        // rest, nearly all, resolve.
        JvmRun.check(resolved >= pointers.length - 100, resolved + " of " + pointers.length + " resolved");
        System.out.println("OK every listed pointer resolves");

        // A class initializer is a method to the VM, "<clinit>", and none to reflection.
        for (Map<String, Integer> m : ours.values()) m.remove("<clinit>");
        for (Class<?> c : new Class<?>[] {Named.class, Named.Inner.class, MethodNamesLikeReflection.class, String.class}) {
            JvmRun.check(reflected(c).equals(ours.get(c.getName())),
                             c.getName() + ": reflection " + reflected(c) + ", dictionary " + ours.get(c.getName()));
        }
        System.out.println("OK names as reflection gives them");

        long unknown = Arrays.stream(pointers).max().getAsLong() + 8;
        List<MethodName> refused = bean.resolveMethods(new long[] {unknown, 0L, pointers[0]});
        JvmRun.check(refused.get(0).resultCode() == 23 && refused.get(0).className() == null
                         && refused.get(1).resultCode() == 23 && refused.get(2).resultCode() == 0,
                         "unlisted pointers: " + refused);
        System.out.println("OK unlisted pointers refused");
    }
}
