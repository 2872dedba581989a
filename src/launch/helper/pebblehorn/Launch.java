package pebblehorn;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/**
 * Starts the game with the arguments it reads from standard input, so that
 * none of them (the access token among them) is on the Java process's command
 * line, which every local user can read. Java 9 and later read an argument
 * file from standard input instead; Java 8 has no argument files.
 *
 * <p>Input: UTF-8 texts, each ended by a NUL byte: the game's main class, then
 * the game's arguments. The launcher puts this class on the boot class path,
 * so the game's own class path stays exactly as the version describes it.
 *
 * <p>Where the class path itself would make the command line too long, the
 * input begins with the two texts "--class-path" and the class path: the
 * system class loader is then a {@link GameClassLoader}, which takes it, and
 * the property java.class.path names it.
 */
public final class Launch {
    static final String CLASS_PATH = "--class-path";

    private Launch() {}

    public static void main(String[] ignored) throws Throwable {
        List<String> items = read(System.in);
        if (items.isEmpty()) {
            System.err.println("pebblehorn: no main class on standard input");
            System.exit(2);
        }
        if (items.size() >= 2 && items.get(0).equals(CLASS_PATH)) {
            String classPath = items.get(1);
            items = items.subList(2, items.size());
            ClassLoader system = ClassLoader.getSystemClassLoader();
            if (!(system instanceof GameClassLoader)) {
                System.err.println("pebblehorn: the class path came without its class loader");
                System.exit(2);
            }
            ((GameClassLoader) system).addClassPath(classPath);
            System.setProperty("java.class.path", classPath);
        }
        if (items.isEmpty()) {
            System.err.println("pebblehorn: no main class on standard input");
            System.exit(2);
        }
        String mainClass = items.get(0);
        String[] args = items.subList(1, items.size()).toArray(new String[0]);
        Class<?> game = Class.forName(mainClass, false, ClassLoader.getSystemClassLoader());
        Method main = game.getMethod("main", String[].class);
        if (!Modifier.isStatic(main.getModifiers()))
            throw new NoSuchMethodException(mainClass + ".main is not static");
        try {
            main.invoke(null, (Object) args);
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }

    static List<String> read(InputStream in) throws IOException {
        ByteArrayOutputStream all = new ByteArrayOutputStream();
        byte[] chunk = new byte[8192];
        for (int n; (n = in.read(chunk)) != -1; ) all.write(chunk, 0, n);
        byte[] bytes = all.toByteArray();
        List<String> items = new ArrayList<String>();
        int start = 0;
        for (int i = 0; i < bytes.length; i++) {
            if (bytes[i] != 0) continue;
            items.add(new String(bytes, start, i - start, StandardCharsets.UTF_8));
            start = i + 1;
        }
        return items;
    }
}
