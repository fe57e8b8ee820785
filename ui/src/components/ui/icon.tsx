import { HugeiconsIcon, type HugeiconsIconProps } from "@hugeicons/react";

/** An icon of the UI's icon set, 16 px and in the current text colour unless told. */
export function Icon({ size = 16, strokeWidth = 1.8, ...props }: HugeiconsIconProps) {
  return <HugeiconsIcon size={size} strokeWidth={strokeWidth} aria-hidden="true" {...props} />;
}
