;;; session.el --- a whole debugging session from GNU Emacs with dap-mode through pontiva-dap  -*- lexical-binding: t -*-

;; Run in batch: emacs --batch -l session.el, with PONTIVA_DAP, KESTRIX_SIM and SOURCES (the folder
;; of the simulated target's main.c and motor.c) in the environment. Starts kestrix-sim on a free
;; loopback port, sets a breakpoint in motor.c as a user would (the buffer, the line,
;; dap-breakpoint-add), starts the session with dap-debug and the README's configuration, and
;; checks: the breakpoint verified, the stop at motor.c:46, next to 47, a value, the log in the
;; session's output buffer, disconnect with the adapter's exit status 0. Ends Emacs with 0 when all
;; held, else 1 after a line starting "FAIL:".

(require 'dap-mode)
(require 'subr-x)

(defconst pontiva-test-wait 60 "Seconds to wait for each event: the machine may be loaded.")

(defun pontiva-test-fail (format-string &rest args)
  (message "FAIL: %s" (apply #'format format-string args))
  (kill-emacs 1))

(defun pontiva-test-wait-for (what predicate)
  "Waits until PREDICATE holds, reading the processes' output meanwhile; fails after the deadline."
  (let ((deadline (+ (float-time) pontiva-test-wait)))
    (while (not (funcall predicate))
      (when (> (float-time) deadline)
        (pontiva-test-fail "no %s within %d s" what pontiva-test-wait))
      (accept-process-output nil 0.05))))

(defun pontiva-test-env (name)
  (or (getenv name) (pontiva-test-fail "%s is not set" name)))

(let* ((adapter (pontiva-test-env "PONTIVA_DAP"))
       (sim-program (pontiva-test-env "KESTRIX_SIM"))
       (sources (file-name-as-directory (pontiva-test-env "SOURCES")))
       (motor (expand-file-name "motor.c" sources))
       (home (make-temp-file "pontiva-emacs-" t))
       (sim-buffer (get-buffer-create "*kestrix-sim*"))
       (sim (make-process :name "kestrix-sim" :buffer sim-buffer :noquery t
                          :command (list sim-program "--bind" "127.0.0.1" "--port" "0")))
       port session)
  ;; Nothing of a user's own set-up is read or written.
  (setq user-emacs-directory (file-name-as-directory home)
        dap-breakpoints-file (expand-file-name "breakpoints" home)
        lsp-session-file (expand-file-name "lsp-session" home))
  (pontiva-test-wait-for
   "port from kestrix-sim"
   (lambda ()
     (with-current-buffer sim-buffer
       (when (string-match "listening on 127\\.0\\.0\\.1:\\([0-9]+\\)" (buffer-string))
         (setq port (string-to-number (match-string 1 (buffer-string))))))))

  ;; The README's set-up.
  (setq dap-output-buffer-filter '("stdout" "stderr" "console" "important"))
  (dap-register-debug-provider
   "pontiva"
   (lambda (conf)
     (plist-put conf :dap-server-path (list adapter "--stdio"))
     conf))

  ;; A breakpoint at motor.c:46, set in the file's buffer.
  (with-current-buffer (find-file-noselect motor)
    (goto-char (point-min))
    (forward-line 45)
    (dap-breakpoint-add))

  (dap-debug (list :type "pontiva" :request "attach" :name "KESTRIX"
                   :node "127.0.0.1" :port port :sourceRoot sources))
  (pontiva-test-wait-for "session" (lambda () (setq session (dap--cur-session))))

  (pontiva-test-wait-for
   "verified breakpoint at motor.c:46"
   (lambda ()
     (when-let ((answers (gethash motor (dap--debug-session-breakpoints session))))
       (and (gethash "verified" (car answers)) (= (gethash "line" (car answers)) 46)))))

  (let ((stopped-at
         (lambda (line)
           (when-let ((frame (dap--debug-session-active-frame session)))
             (and (equal (gethash "path" (gethash "source" frame)) motor)
                  (= (gethash "line" frame) line))))))
    (pontiva-test-wait-for "stop at motor.c:46" (lambda () (funcall stopped-at 46)))
    (dap-next session)
    (pontiva-test-wait-for "stop at motor.c:47 after next" (lambda () (funcall stopped-at 47))))

  (let* ((frame (dap--debug-session-active-frame session))
         (body (dap-request session "evaluate" :expression "counter" :frameId (gethash "id" frame)
                            :context "hover")))
    (unless (equal (gethash "result" body) "1")
      (pontiva-test-fail "counter is %S, not \"1\"" (gethash "result" body))))

  ;; The log, numbered and time-stamped as in the window, in the session's output buffer.
  (pontiva-test-wait-for
   "the log in the output buffer"
   (lambda ()
     (with-current-buffer (dap--debug-session-output-buffer session)
       (save-excursion
         (goto-char (point-min))
         (re-search-forward "^([0-9]+) [0-9.]+ [0-9:]+ +CDebugger::StepOver" nil t)))))

  (let ((proc (dap--debug-session-proc session)))
    (dap-disconnect session)
    (pontiva-test-wait-for "the adapter's end" (lambda () (not (process-live-p proc))))
    (unless (and (eq (process-status proc) 'exit) (= (process-exit-status proc) 0))
      (pontiva-test-fail "the adapter ended with %s %s" (process-status proc) (process-exit-status proc))))

  (delete-process sim)
  (delete-directory home t)
  (message "PASS: a whole session from dap-mode")
  (kill-emacs 0))

;;; session.el ends here
