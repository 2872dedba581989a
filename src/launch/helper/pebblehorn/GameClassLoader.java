package pebblehorn;

import java.io.File;
import java.net.MalformedURLException;
import java.net.URL;
import java.net.URLClassLoader;

/**
 * The system class loader of a game whose class path comes from standard
 * input (where a command line holding it would be longer than the system
 * allows). The launcher names it with -Djava.system.class.loader and puts only
 * the helper's jar on the class path; {@link Launch} then adds the game's
 * class path here. The game thus finds its classes through the system class
 * loader, which is a URLClassLoader holding its class path, as with -cp.
 */
public final class GameClassLoader extends URLClassLoader {
    static {
        ClassLoader.registerAsParallelCapable();
    }

    public GameClassLoader(ClassLoader parent) {
        super(new URL[0], parent);
    }

    /** Adds each entry of a class path written with the system's separator. */
    void addClassPath(String classPath) throws MalformedURLException {
        for (String entry : classPath.split(File.pathSeparator)) {
            if (!entry.isEmpty()) addURL(new File(entry).toURI().toURL());
        }
    }
}
