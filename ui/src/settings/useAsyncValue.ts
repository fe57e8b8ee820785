import { useEffect, useState, type Dispatch, type SetStateAction } from "react";

/**
 * A value that a promise supplies: null at first, then the getter's answer, unless the
 * component is gone by then. A failing getter leaves the value as it was.
 */
export function useAsyncValue<T>(getter: () => Promise<T>): [T | null, Dispatch<SetStateAction<T | null>>] {
  const [value, setValue] = useState<T | null>(null);
  useEffect(() => {
    let alive = true;
    getter().then(
      (answer) => {
        if (alive) setValue(answer);
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [getter]);
  return [value, setValue];
}
