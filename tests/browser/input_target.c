/* A window with a real multi-line edit control, for the browser tests of the Windows exe
 * under Wine: it takes the keyboard focus and, after every change, writes to the file named
 * on its command line what it received: the edit control's text and the mouse buttons and
 * wheel turns that reached it, and where Windows has the pointer. The host's injected input
 * lands here as a person's would.
 *   input_target.exe STATE_FILE X Y WIDTH HEIGHT
 * The file holds "left N\nright N\nwheel N\nhwheel N\nfocus 0|1\npointer X Y\ntext\n" and
 * then the text as UTF-8. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static HWND edit;
static WNDPROC editProc;
static const wchar_t* statePath;
static int lefts, rights, wheel, hwheel;

static void writeState(void) {
  int n = GetWindowTextLengthW(edit);
  wchar_t* text = calloc((size_t)n + 1, sizeof(wchar_t));
  GetWindowTextW(edit, text, n + 1);
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, n, NULL, 0, NULL, NULL);
  char* utf8 = malloc((size_t)bytes + 1);
  WideCharToMultiByte(CP_UTF8, 0, text, n, utf8, bytes, NULL, NULL);
  /* Whole or not at all: the test may read at any moment. */
  wchar_t tmp[MAX_PATH + 8];
  swprintf(tmp, MAX_PATH + 8, L"%ls.tmp", statePath);
  FILE* f = _wfopen(tmp, L"wb");
  POINT at = {-1, -1};
  GetCursorPos(&at);
  if (f) {
    fprintf(f, "left %d\nright %d\nwheel %d\nhwheel %d\nfocus %d\npointer %ld %ld\ntext\n", lefts, rights, wheel,
            hwheel, GetFocus() == edit, at.x, at.y);
    fwrite(utf8, 1, (size_t)bytes, f);
    fclose(f);
    MoveFileExW(tmp, statePath, MOVEFILE_REPLACE_EXISTING);
  }
  free(utf8);
  free(text);
}

/* The edit control's own handling, with each mouse event counted first. Its context menu is
 * left out: it would take the focus the next keys are meant for. */
static LRESULT CALLBACK countingEdit(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_LBUTTONDOWN: lefts++; writeState(); break;
    case WM_RBUTTONDOWN: rights++; writeState(); break;
    case WM_MOUSEWHEEL: wheel += GET_WHEEL_DELTA_WPARAM(wp); writeState(); break;
    case WM_MOUSEHWHEEL: hwheel += GET_WHEEL_DELTA_WPARAM(wp); writeState(); return 0;
    case WM_CONTEXTMENU: return 0;
    case WM_MOUSEMOVE: writeState(); break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      LRESULT r = CallWindowProcW(editProc, w, m, wp, lp);
      writeState();
      return r;
    }
  }
  return CallWindowProcW(editProc, w, m, wp, lp);
}

static LRESULT CALLBACK frameProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_COMMAND:
      if (HIWORD(wp) == EN_CHANGE) writeState();
      return 0;
    case WM_SIZE:
      MoveWindow(edit, 0, 0, LOWORD(lp), HIWORD(lp), TRUE);
      return 0;
    case WM_SETFOCUS:
      SetFocus(edit);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(w, m, wp, lp);
}

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE prev, PWSTR cmd, int show) {
  (void)prev;
  (void)cmd;
  (void)show;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc != 6) return 2;
  statePath = argv[1];
  int x = _wtoi(argv[2]), y = _wtoi(argv[3]), width = _wtoi(argv[4]), height = _wtoi(argv[5]);

  WNDCLASSW wc = {0};
  wc.lpfnWndProc = frameProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
  wc.lpszClassName = L"SolvarayInputTarget";
  RegisterClassW(&wc);
  /* No caption or border: the client area is exactly the rectangle asked for. */
  HWND frame = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"input target", WS_POPUP | WS_VISIBLE, x, y, width,
                               height, NULL, NULL, inst, NULL);
  edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_WANTRETURN, 0, 0,
                         width, height, frame, NULL, inst, NULL);
  editProc = (WNDPROC)SetWindowLongPtrW(edit, GWLP_WNDPROC, (LONG_PTR)countingEdit);
  SetForegroundWindow(frame);
  SetFocus(edit);
  writeState();

  MSG msg;
  while (GetMessageW(&msg, NULL, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
