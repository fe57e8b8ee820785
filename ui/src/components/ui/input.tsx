import type { ComponentProps } from "react";
import { cn } from "@/lib/utils";

export function Input({ className, type, ...props }: ComponentProps<"input">) {
  return (
    <input
      type={type}
      data-slot="input"
      className={cn(
        "flex h-9 w-full min-w-0 rounded-md border border-input bg-transparent px-3 py-1 text-sm shadow-xs transition-[color,box-shadow] outline-none placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50 dark:bg-input/30",
        className,
      )}
      {...props}
    />
  );
}

/** A bordered row that joins an icon, a field and buttons into one control. */
export function InputGroup({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="input-group"
      className={cn(
        "flex h-10 w-full min-w-0 items-center rounded-md border border-input shadow-xs transition-[color,box-shadow] has-[input:focus-visible]:border-ring has-[input:focus-visible]:ring-[3px] has-[input:focus-visible]:ring-ring/50 has-[[data-slot=input-group-path]:focus-visible]:border-ring has-[[data-slot=input-group-path]:focus-visible]:ring-[3px] has-[[data-slot=input-group-path]:focus-visible]:ring-ring/50 dark:bg-input/30",
        className,
      )}
      {...props}
    />
  );
}

export function InputGroupAddon({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="input-group-addon" className={cn("flex items-center px-3 text-muted-foreground", className)} {...props} />;
}

/** The field of an InputGroup; the group draws its own controls, so a search field shows no browser clear glyph. */
export function InputGroupInput({ className, ...props }: ComponentProps<"input">) {
  return (
    <input
      data-slot="input-group-control"
      className={cn(
        "h-full min-w-0 flex-1 bg-transparent text-sm outline-none placeholder:text-muted-foreground [&::-webkit-search-cancel-button]:hidden",
        className,
      )}
      {...props}
    />
  );
}

/**
 * A read-only path in an InputGroup. A path too long for the field keeps its end in view (the
 * folder a user recognises) and shows an ellipsis where the start is cut: the box runs right
 * to left, so it overflows and cuts on the left, while the path itself stays an isolated
 * left-to-right run whose slashes keep their places. The full path is also the hover title.
 */
export function InputGroupPath({ value, className, ...props }: Omit<ComponentProps<"div">, "children"> & { value: string }) {
  return (
    <div
      role="textbox"
      aria-readonly="true"
      tabIndex={0}
      data-slot="input-group-path"
      dir="rtl"
      title={value || undefined}
      className={cn(
        "min-w-0 flex-1 cursor-text overflow-hidden text-left text-sm text-ellipsis whitespace-nowrap outline-none select-text",
        className,
      )}
      {...props}
    >
      <bdi dir="ltr">{value}</bdi>
    </div>
  );
}
