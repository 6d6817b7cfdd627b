# The BT.709 transfer function on stored scRGB samples, evaluated with numpy for every 16-bit value.
import numpy as np

v = np.arange(65536, dtype=np.float64)
x = v / 8192.0 - 0.5
low = np.trunc(x * 1147.5 + 0.5)
with np.errstate(invalid="ignore"):
    high = np.trunc((1.099 * np.power(np.maximum(x, 0.0), 0.45) - 0.099) * 255.0 + 0.5)
out = np.where(v <= 4243, low, high)
out = np.where(v <= 0x1000, 0, out)
out = np.where(v > 0x3000, 255, out)
print(" ".join(str(int(c)) for c in out))
