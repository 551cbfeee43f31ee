package lvtest.heap;

import com.velmor.java.diagnostics.lumivane.agent.dataproviders.methoddictionary.MethodDictionaryDataProvider;
import com.velmor.java.diagnostics.lumivane.agent.test.TestLumivaneAgent;
import java.util.Arrays;
import lvtest.JvmRun;

/** The method dictionary on a VM without the name-resolution extensions. */
public final class MethodDictionaryOnHotSpot {
    private MethodDictionaryOnHotSpot() {}

    public static void main(String[] args) {
        long ctor = TestLumivaneAgent.getMethodID("<init>", "()V");
        long inherited = TestLumivaneAgent.getMethodID("hashCode", "()I");
        JvmRun.check(ctor != 0 && inherited != 0 && ctor != inherited,
                         "getMethodID words " + ctor + ", " + inherited);
        System.out.println("OK getMethodID present");
        try {
            long none = TestLumivaneAgent.getMethodID("noSuchMethod", "()V");
            throw new AssertionError("no exception, answer " + none);
        } catch (NoSuchMethodError expected) {
            System.out.println("OK getMethodID missing throws NoSuchMethodError");
        }

        JvmRun.check(!MethodDictionaryDataProvider.isSupported(), "isSupported on HotSpot");
        JvmRun.check(MethodDictionaryDataProvider.getAllRunningClassPointers() == null, "pointers on HotSpot");
        System.out.println("OK no name resolution on this VM");

        long[] pointers = {ctor, inherited};
        int[] codes = {-1, -1};
        int[] first = {-2, -2};
        int[] second = {-3, -3};
        byte[] names = new byte[64];
        MethodDictionaryDataProvider.getMethodAndClassNames(pointers, codes, first, second, 2, names);
        JvmRun.check(Arrays.equals(codes, new int[] {-1, -1}) && Arrays.equals(first, new int[] {-2, -2})
                         && Arrays.equals(second, new int[] {-3, -3}) && Arrays.equals(names, new byte[64]),
                         "arrays changed");
        System.out.println("OK arrays untouched");
    }
}
