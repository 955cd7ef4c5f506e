// A stand-in for the companion DLL that the chip maker's STDFU.dll needs
// beside it: the stand-in STDFU.dll imports this function, so that it loads
// only where this DLL is found (the folder it was loaded from). Never shipped.

extern "C" __declspec(dllexport) int standinCompanionReady()
{
    return 1;
}
